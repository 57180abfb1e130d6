// The background recorder's settings: switches save at once, number fields and the two
// app lists save on leaving, each with its bound applied.
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { BackgroundRecordingSettings } from "@/bridge/records";
import { SettingRow, SettingsSection, SwitchRow } from "@/components/SettingsLayout";
import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";
import { toast } from "@/notices/notices";
import {
  DEFAULT_BACKGROUND_SETTINGS,
  NUMBER_BOUNDS,
  type NumberField,
  boundedValue,
  cleanAppList,
  readWholeNumber,
} from "./backgroundBounds";

type SwitchField = {
  [K in keyof BackgroundRecordingSettings]: BackgroundRecordingSettings[K] extends boolean ? K : never;
}[keyof BackgroundRecordingSettings];

const SWITCHES: { field: SwitchField; label: string; description: string; needsDetection?: boolean }[] = [
  {
    field: "run_in_background_on_close",
    label: "Run in background on close",
    description: "Closing the main window hides Velmora; Quit from the tray exits the app.",
  },
  { field: "launch_at_login", label: "Launch at login", description: "Start Velmora automatically when you sign in." },
  {
    field: "meeting_detection_enabled",
    label: "Meeting detection",
    description: "Watch local meeting audio from Zoom, Teams, and browser-based Google Meet.",
  },
  {
    field: "recording_prompt_enabled",
    label: "Recording prompt",
    description: "Ask before recording. Detection never starts recording by itself.",
    needsDetection: true,
  },
  {
    field: "recording_widget_enabled",
    label: "Compact recorder widget",
    description: "Show Stop and Open Velmora controls while recording.",
  },
  {
    field: "auto_stop_detected_recordings_enabled",
    label: "Auto-stop detected meetings",
    description:
      "When meeting audio ends, stop recordings that started from a detection prompt. Manual recordings are never auto-stopped.",
    needsDetection: true,
  },
  {
    field: "stop_prompt_enabled",
    label: "Ask to stop after meetings",
    description: 'Show a small "Stop the recording?" prompt when meeting audio ends while a manually started recording is still running.',
    needsDetection: true,
  },
];

const NUMBERS: { field: NumberField; label: string; description: string }[] = [
  {
    field: "long_recording_reminder_minutes",
    label: "Long recording reminder",
    description: "Minutes before reminding about any recording that is still running, even without a detected meeting. 0 disables the reminder.",
  },
  { field: "auto_stop_grace_seconds", label: "Auto-stop grace period", description: "Seconds to wait before stopping a detected recording." },
  { field: "meeting_detection_poll_seconds", label: "Detection poll interval", description: "Seconds between meeting detection scans." },
  { field: "prompt_cooldown_seconds", label: "Prompt cooldown", description: "Seconds to suppress repeat prompts after dismissing." },
];

type ListField = "allowed_detection_apps" | "blocked_detection_apps";

export function BackgroundRecorderSection({ busy, setBusy }: { busy: boolean; setBusy: (busy: boolean) => void }) {
  const [settings, setSettings] = useState<BackgroundRecordingSettings>(DEFAULT_BACKGROUND_SETTINGS);
  const [numberText, setNumberText] = useState<Record<NumberField, string>>(() => numberTexts(DEFAULT_BACKGROUND_SETTINGS));
  const [lists, setLists] = useState<Record<ListField, string>>({ allowed_detection_apps: "", blocked_detection_apps: "" });
  // The settings with every change made so far, saved or not: a change made while an
  // earlier one is still being saved builds on it instead of on what was last stored.
  const working = useRef<BackgroundRecordingSettings>(DEFAULT_BACKGROUND_SETTINGS);
  // Saves run one after another, so the last one stored is the last one made.
  const saves = useRef<Promise<void>>(Promise.resolve());
  const unsaved = useRef(0);

  useEffect(() => {
    let current = true;
    call("get_background_recording_settings").then(
      (answer) => {
        if (!current) return;
        working.current = answer;
        setSettings(answer);
        setNumberText(numberTexts(answer));
        setLists({
          allowed_detection_apps: answer.allowed_detection_apps.join("\n"),
          blocked_detection_apps: answer.blocked_detection_apps.join("\n"),
        });
      },
      (error) => console.error("[Settings] Failed to load background recorder settings:", errorText(error)),
    );
    return () => {
      current = false;
    };
  }, []);

  const change = (patch: Partial<BackgroundRecordingSettings>) => {
    const next = { ...working.current, ...patch };
    working.current = next;
    setSettings(next);
    unsaved.current += 1;
    setBusy(true);
    saves.current = saves.current.then(async () => {
      try {
        await call("set_background_recording_settings", { settings: next });
        toast.success("Background recorder settings saved");
      } catch (error) {
        toast.error("Failed to save background recorder settings", { description: errorText(error) });
      } finally {
        unsaved.current -= 1;
        if (unsaved.current === 0) setBusy(false);
      }
    });
  };

  const flip = (field: SwitchField, on: boolean) => change({ [field]: on });

  // The field shows its bounded value at once; the other fields keep what is typed in them.
  const leaveNumber = (field: NumberField) => {
    const value = boundedValue(field, readWholeNumber(numberText[field]));
    setNumberText((prev) => ({ ...prev, [field]: String(value) }));
    change({ [field]: value });
  };

  const leaveList = (field: ListField) => change({ [field]: cleanAppList(lists[field]) });

  return (
    <SettingsSection
      title="Background recorder"
      description="Prompt when Velmora detects Zoom, Teams, or Google Meet activity. Recording still starts only after you approve it."
    >
      {SWITCHES.map(({ field, label, description, needsDetection }) => (
        <SwitchRow
          key={field}
          label={label}
          description={description}
          checked={settings[field]}
          disabled={busy || (needsDetection && !settings.meeting_detection_enabled)}
          onChange={(on) => flip(field, on)}
        />
      ))}
      {NUMBERS.map(({ field, label, description }) => (
        <SettingRow key={field} label={label} description={description}>
          <Input
            type="number"
            aria-label={label}
            className="w-28"
            min={NUMBER_BOUNDS[field].min}
            step={NUMBER_BOUNDS[field].step}
            value={numberText[field]}
            onChange={(e) => setNumberText((prev) => ({ ...prev, [field]: e.target.value }))}
            onBlur={() => leaveNumber(field)}
          />
        </SettingRow>
      ))}
      <div className="grid grid-cols-2 gap-4 pt-3">
        <AppList
          label="Allowed audio apps"
          description="Apps that count as meeting audio. One app name per line."
          value={lists.allowed_detection_apps}
          onChange={(text) => setLists((prev) => ({ ...prev, allowed_detection_apps: text }))}
          onLeave={() => leaveList("allowed_detection_apps")}
        />
        <AppList
          label="Blocked audio apps"
          description="Apps to ignore, like music players. One app name per line."
          value={lists.blocked_detection_apps}
          onChange={(text) => setLists((prev) => ({ ...prev, blocked_detection_apps: text }))}
          onLeave={() => leaveList("blocked_detection_apps")}
        />
      </div>
    </SettingsSection>
  );
}

function numberTexts(settings: BackgroundRecordingSettings): Record<NumberField, string> {
  return {
    long_recording_reminder_minutes: String(settings.long_recording_reminder_minutes),
    auto_stop_grace_seconds: String(settings.auto_stop_grace_seconds),
    meeting_detection_poll_seconds: String(settings.meeting_detection_poll_seconds),
    prompt_cooldown_seconds: String(settings.prompt_cooldown_seconds),
  };
}

function AppList(props: { label: string; description: string; value: string; onChange: (text: string) => void; onLeave: () => void }) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{props.label}</span>
      <span className="text-xs text-muted">{props.description}</span>
      <Textarea rows={6} aria-label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)} onBlur={props.onLeave} />
    </label>
  );
}
