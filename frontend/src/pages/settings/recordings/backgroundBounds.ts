// The background recorder's number fields and app lists as they are saved on leaving:
// whole numbers, with each field's floor and the value an emptied (or zero) field takes.
import type { BackgroundRecordingSettings } from "@/bridge/records";

export type NumberField =
  | "long_recording_reminder_minutes"
  | "auto_stop_grace_seconds"
  | "meeting_detection_poll_seconds"
  | "prompt_cooldown_seconds";

export const DEFAULT_BACKGROUND_SETTINGS: BackgroundRecordingSettings = {
  run_in_background_on_close: true,
  launch_at_login: false,
  meeting_detection_enabled: true,
  recording_prompt_enabled: true,
  recording_widget_enabled: true,
  auto_stop_detected_recordings_enabled: true,
  stop_prompt_enabled: true,
  long_recording_reminder_minutes: 90,
  auto_stop_grace_seconds: 90,
  meeting_detection_poll_seconds: 5,
  prompt_cooldown_seconds: 600,
  allowed_detection_apps: [
    "zoom",
    "microsoft teams",
    "teams",
    "google chrome",
    "chrome",
    "safari",
    "arc",
    "microsoft edge",
    "meet",
    "google meet",
  ],
  blocked_detection_apps: ["spotify", "music", "apple music", "youtube music"],
};

interface Bound {
  min: number;
  step: number;
  // What 0 (and an empty field) saves as; null: 0 stands.
  zeroBecomes: number | null;
}

export const NUMBER_BOUNDS: Record<NumberField, Bound> = {
  long_recording_reminder_minutes: { min: 0, step: 15, zeroBecomes: null },
  auto_stop_grace_seconds: { min: 5, step: 5, zeroBecomes: 90 },
  meeting_detection_poll_seconds: { min: 1, step: 1, zeroBecomes: 5 },
  prompt_cooldown_seconds: { min: 30, step: 30, zeroBecomes: 600 },
};

// The field's text read as a whole number (empty or unreadable reads as 0).
export function readWholeNumber(text: string): number {
  const value = Number.parseInt(text.trim(), 10);
  return Number.isFinite(value) ? value : 0;
}

export function boundedValue(field: NumberField, value: number): number {
  const { min, zeroBecomes } = NUMBER_BOUNDS[field];
  if (value === 0 && zeroBecomes !== null) return zeroBecomes;
  return Math.max(min, value);
}

// One app name per line: lines trimmed, empty lines dropped.
export function cleanAppList(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}
