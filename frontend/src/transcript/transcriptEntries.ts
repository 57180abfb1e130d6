// The lines of the live transcript: the update the back end sends for each transcribed
// speech segment, the entry the buffer keeps for it, and how pending updates join the
// list.
import type { HistorySegment, TranscriptLine, TranscriptUpdate } from "@/bridge/recordingRecords";

export type { HistorySegment, TranscriptUpdate };

// One line of the live transcript, in the shape the meeting is saved with; `id` is the
// arrival time in milliseconds, "-" and a counter that starts at 0 for each recording.
export type TranscriptEntry = TranscriptLine;

export function entryFromUpdate(update: TranscriptUpdate, id: string): TranscriptEntry {
  return {
    id,
    text: update.text,
    timestamp: update.timestamp,
    sequence_id: update.sequence_id,
    chunk_start_time: update.chunk_start_time,
    is_partial: update.is_partial,
    confidence: update.confidence,
    audio_start_time: update.audio_start_time,
    audio_end_time: update.audio_end_time,
    duration: update.duration,
  };
}

export function entryFromHistory(segment: HistorySegment): TranscriptEntry {
  return {
    id: segment.id,
    text: segment.text,
    timestamp: segment.display_time,
    sequence_id: segment.sequence_id,
    chunk_start_time: segment.audio_start_time,
    is_partial: false,
    confidence: segment.confidence,
    audio_start_time: segment.audio_start_time,
    audio_end_time: segment.audio_end_time,
    duration: segment.duration,
  };
}

const orZero = (value: number | null | undefined) => (typeof value === "number" ? value : 0);

// Orders lines by `chunk_start_time`, ties by `sequence_id` (missing counts as 0).
export function compareEntries(a: TranscriptEntry, b: TranscriptEntry): number {
  return orZero(a.chunk_start_time) - orZero(b.chunk_start_time) || orZero(a.sequence_id) - orZero(b.sequence_id);
}

const hasSequence = (entry: TranscriptEntry) => typeof entry.sequence_id === "number";

// The list after merging `pending`: entries without a sequence id, or with one already in
// the list, are dropped; the rest are appended and the whole list sorted. The same list
// (not a copy) when nothing joins it.
export function mergePending(list: readonly TranscriptEntry[], pending: readonly TranscriptEntry[]): readonly TranscriptEntry[] {
  const known = new Set(list.map((entry) => entry.sequence_id));
  const joining = pending.filter((entry) => hasSequence(entry) && !known.has(entry.sequence_id));
  if (joining.length === 0) return list;
  return [...list, ...joining].sort(compareEntries);
}
