// Texts and numbers of the meeting details page: the duration of the loaded segments,
// segment times, the transcript text for copying and for a summary run, and the merge
// of a page of segments into those held.
import type { TranscriptLine } from "@/bridge/records";

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The largest end among the segments: `audio_end_time`, else start plus duration.
export function meetingDurationSeconds(segments: readonly TranscriptLine[]): number {
  let longest = 0;
  for (const segment of segments) {
    const end = finite(segment.audio_end_time)
      ? segment.audio_end_time
      : finite(segment.audio_start_time) && finite(segment.duration)
        ? segment.audio_start_time + segment.duration
        : 0;
    if (end > longest) longest = end;
  }
  return longest;
}

const two = (n: number) => String(n).padStart(2, "0");

// 3725.4 → "1:02:05", 75 → "1:15", 0 → "—".
export function formatDuration(seconds: number): string {
  if (!(seconds > 0)) return "—";
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}

// The player's "m:ss"; "0:00" for anything but a finite number of 0 or more.
export function formatPlayerTime(seconds: number): string {
  if (!finite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}

// "[MM:SS]" of a segment's start (minutes not wrapped at 60); its `timestamp` text when
// it has no start.
export function segmentTimeLabel(segment: TranscriptLine): string {
  if (!finite(segment.audio_start_time)) return segment.timestamp ?? "";
  const whole = Math.floor(segment.audio_start_time);
  return `[${two(Math.floor(whole / 60))}:${two(whole % 60)}]`;
}

// The text a summary run is given: "[MM:SS] text" per segment.
export function transcriptForSummary(segments: readonly TranscriptLine[]): string {
  return segments.map((segment) => `${segmentTimeLabel(segment)} ${segment.text}`).join("\n");
}

// The clipboard text of "Copy Transcript".
export function transcriptForCopy(meetingId: string, title: string, createdAt: Date | null, segments: readonly TranscriptLine[]): string {
  const date = createdAt && !Number.isNaN(createdAt.getTime()) ? createdAt.toLocaleDateString() : "";
  const lines = segments.map((segment) => `${segmentTimeLabel(segment)} ${segment.text}  `).join("\n");
  return `# Transcript of the Meeting: ${meetingId} - ${title}\n\n## Date: ${date}\n\n${lines}`;
}

const startOf = (segment: TranscriptLine) => (finite(segment.audio_start_time) ? segment.audio_start_time : 0);

// Held segments plus a new page: ids already held are dropped, then all by start time.
export function mergeSegments(held: readonly TranscriptLine[], page: readonly TranscriptLine[]): TranscriptLine[] {
  const seen = new Set(held.map((segment) => segment.id));
  const merged = [...held];
  for (const segment of page) {
    if (seen.has(segment.id)) continue;
    seen.add(segment.id);
    merged.push(segment);
  }
  return merged.sort((a, b) => startOf(a) - startOf(b));
}

// The segment a jump to `seconds` marks: the last one starting at or before it, else
// the first.
export function segmentAt(segments: readonly TranscriptLine[], seconds: number): TranscriptLine | null {
  let found: TranscriptLine | null = null;
  for (const segment of segments) if (startOf(segment) <= seconds) found = segment;
  return found ?? segments[0] ?? null;
}

// The header's creation date: long month, day and year in the user's locale.
export function headerDate(createdAt: string | undefined, parse: (text: string) => number): string {
  const time = parse(createdAt ?? "");
  if (Number.isNaN(time)) return "";
  return new Date(time).toLocaleDateString(undefined, { month: "long", day: "numeric", year: "numeric" });
}
