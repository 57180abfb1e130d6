// The notices of a recording's audio that could not be saved: while it records (saving
// failed, saving resumed: one notice that the second replaces) and after its stop (what
// the meeting folder keeps for recovery and what was lost).
import type { SaveFailure } from "@/bridge/records";

// The id of the notice that tells how the recording's saving goes.
export const SAVING_NOTICE_ID = "recording-saving";

// "45 seconds", "1 minute", "2 minutes 5 seconds" (to the nearest second).
export function durationWords(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const count = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;
  if (whole < 60) return count(whole, "second");
  const rest = whole % 60;
  return rest === 0 ? count(Math.floor(whole / 60), "minute") : `${count(Math.floor(whole / 60), "minute")} ${count(rest, "second")}`;
}

export interface Notice {
  title: string;
  description: string;
}

// What the user is told after a stop whose audio did not reach the meeting's audio file.
export function unsavedAudioNotice(failure: SaveFailure): Notice {
  const parts: string[] = [];
  const elsewhere = failure.kept_elsewhere && failure.kept_elsewhere.seconds > 0 ? failure.kept_elsewhere : null;
  if (failure.kept_checkpoints.length > 0) {
    parts.push(
      `The meeting folder keeps ${durationWords(failure.kept_seconds)} of its audio for recovery: once there is ` +
        "free disk space, recover the meeting on the recording page.",
    );
  } else if (!elsewhere) {
    parts.push("None of its audio could be kept.");
  }
  if (elsewhere) {
    parts.push(
      `Velmora's data folder keeps ${durationWords(elsewhere.seconds)} ${failure.kept_checkpoints.length > 0 ? "more " : ""}` +
        `of it, which the meeting folder had no room for (${elsewhere.folder}); the recovery on the recording page ` +
        "joins it with the rest.",
    );
  }
  if (failure.unwritten_seconds !== null && failure.unwritten_seconds >= 0.5) {
    parts.push(`${durationWords(failure.unwritten_seconds)} could not be written to disk.`);
  }
  // The checkpoint files by their names: the folder is the meeting's.
  parts.push(`(${failure.error.split(`${failure.checkpoints_folder}/`).join("")})`);
  return { title: "The recording's audio could not be saved", description: parts.join(" ") };
}
