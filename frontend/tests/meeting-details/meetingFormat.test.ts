import { describe, expect, it } from "vitest";
import type { TranscriptLine } from "@/bridge/records";
import {
  formatDuration,
  formatPlayerTime,
  meetingDurationSeconds,
  mergeSegments,
  segmentAt,
  transcriptForCopy,
  transcriptForSummary,
} from "@/pages/meeting-details/meetingFormat";

const line = (id: string, start?: number, end?: number, duration?: number, text = `Line ${id}`): TranscriptLine => ({
  id,
  text,
  timestamp: "10:00:00",
  audio_start_time: start,
  audio_end_time: end,
  duration,
});

describe("meeting numbers", () => {
  it.each([
    [[line("a", 0, 3725.4)], "1:02:05"],
    [[line("a", 3600, undefined, 5)], "1:00:05"],
    [[line("a", 60, 75), line("b", 0, 10)], "1:15"],
    [[line("a"), line("b")], "—"],
    [[], "—"],
  ])("duration of %j is %s", (segments, text) => {
    expect(formatDuration(meetingDurationSeconds(segments))).toBe(text);
  });

  it.each([
    [0, "0:00"],
    [90.7, "1:30"],
    [3725, "62:05"],
    [Number.NaN, "0:00"],
    [-1, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("player time %s is %s", (seconds, text) => {
    expect(formatPlayerTime(seconds)).toBe(text);
  });

  it("merges a page: an id held already is held once, all sorted by start", () => {
    const merged = mergeSegments([line("b", 5), line("a", 1)], [line("a", 1), line("c", 3), line("d")]);
    expect(merged.map((s) => s.id)).toEqual(["d", "a", "c", "b"]);
  });

  it("finds the segment of a jump: the last starting at or before it, else the first", () => {
    const segments = [line("a", 10), line("b", 60), line("c", 120)];
    expect(segmentAt(segments, 90)?.id).toBe("b");
    expect(segmentAt(segments, 120)?.id).toBe("c");
    expect(segmentAt(segments, 2)?.id).toBe("a");
    expect(segmentAt([], 2)).toBeNull();
  });

  it("writes the transcript for a run and for the clipboard", () => {
    const segments = [line("a", 5, 7, 2, "Hello"), line("b", 3725, 3730, 5, "Later"), line("c", undefined, undefined, undefined, "No time")];
    expect(transcriptForSummary(segments)).toBe("[00:05] Hello\n[62:05] Later\n10:00:00 No time");
    const copy = transcriptForCopy("meeting-1", "Plan", new Date(2026, 11, 17), segments);
    expect(copy.startsWith("# Transcript of the Meeting: meeting-1 - Plan\n\n## Date: ")).toBe(true);
    expect(copy.endsWith("\n\n[00:05] Hello  \n[62:05] Later  \n10:00:00 No time  ")).toBe(true);
  });
});
