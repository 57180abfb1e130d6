// The recovery dialog's texts that count things, and the time of a preview line.
import { formatDistanceToNow } from "date-fns";
import { minutesSeconds } from "@/transcript/transcriptText";
import type { TranscriptRecord } from "./recoveryStore";

export const PREVIEW_LINES = 10;

const plural = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;

// "We found 2 meetings that were interrupted. ..."
export function recoveryHeader(count: number): string {
  return `We found ${count} ${plural(count, "meeting")} that ${count === 1 ? "was" : "were"} interrupted. Select a meeting to preview and recover it.`;
}

export function transcriptCountText(count: number): string {
  return `${count} ${plural(count, "transcript")}`;
}

// The line under a preview cut at `PREVIEW_LINES`; null when nothing was left out.
export function moreTranscriptsText(total: number): string | null {
  if (total <= PREVIEW_LINES) return null;
  const more = total - PREVIEW_LINES;
  return `... and ${more} more ${plural(more, "transcript")}`;
}

// "5 minutes ago", "about 2 hours ago".
export function timeAgo(time: number): string {
  return formatDistanceToNow(new Date(time), { addSuffix: true });
}

// The time of a preview line: the local time of its `timestamp` when that reads as a
// date, else the minutes and seconds of its start in the audio, else "--:--".
export function previewTime(record: Pick<TranscriptRecord, "timestamp" | "audio_start_time">): string {
  const date = record.timestamp ? new Date(record.timestamp) : null;
  if (date && !Number.isNaN(date.getTime())) return date.toLocaleTimeString();
  return minutesSeconds(record.audio_start_time) ?? "--:--";
}
