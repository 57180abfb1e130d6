// The words of the notices about a recording's audio that could not be saved.
import { describe, expect, it } from "vitest";
import { durationWords, unsavedAudioNotice } from "@/recording/saveFailure";

describe("durationWords", () => {
  const cases: [number, string][] = [
    [0, "0 seconds"],
    [0.6, "1 second"],
    [45.2, "45 seconds"],
    [59.6, "1 minute"],
    [65.2, "1 minute 5 seconds"],
    [1_799.7, "30 minutes"],
    [7_261, "121 minutes 1 second"],
  ];
  for (const [seconds, words] of cases) it(`${seconds} s is "${words}"`, () => expect(durationWords(seconds)).toBe(words));
});

describe("unsavedAudioNotice", () => {
  const failure = {
    checkpoints_folder: "/m/.checkpoints",
    error: "Failed to finalize audio: FFmpeg concat failed: x",
    kept_checkpoints: [] as { file: string; seconds: number }[],
    kept_seconds: 0,
    unwritten_seconds: null as number | null,
  };
  it("says when nothing could be kept, and leaves out an unknown or negligible loss", () => {
    expect(unsavedAudioNotice(failure).description).toBe("None of its audio could be kept. (Failed to finalize audio: FFmpeg concat failed: x)");
    expect(unsavedAudioNotice({ ...failure, unwritten_seconds: 0.2 }).description).not.toContain("could not be written");
  });
  it("says what the folder keeps when the join failed and nothing was lost", () => {
    const notice = unsavedAudioNotice({
      ...failure,
      kept_checkpoints: [
        { file: "audio_chunk_000.mp4", seconds: 30 },
        { file: "audio_chunk_001.mp4", seconds: 12.5 },
      ],
      kept_seconds: 42.5,
      unwritten_seconds: 0,
    });
    expect(notice.title).toBe("The recording's audio could not be saved");
    expect(notice.description).toBe(
      "The meeting folder keeps 43 seconds of its audio for recovery: once there is free disk space, " +
        "recover the meeting on the recording page. (Failed to finalize audio: FFmpeg concat failed: x)",
    );
  });
  it("says what the data folder took when the meeting folder's disk was full", () => {
    const full = { ...failure, error: "Failed to finalize audio: No space left on device (os error 28)" };
    const kept = { folder: "/data/recording_checkpoints/m", seconds: 8.4 };
    expect(unsavedAudioNotice({ ...full, kept_elsewhere: kept, unwritten_seconds: 0 }).description).toBe(
      "Velmora's data folder keeps 8 seconds of it, which the meeting folder had no room for " +
        "(/data/recording_checkpoints/m); the recovery on the recording page joins it with the rest. " +
        "(Failed to finalize audio: No space left on device (os error 28))",
    );
    const both = unsavedAudioNotice({
      ...full,
      kept_checkpoints: [{ file: "audio_chunk_000.mp4", seconds: 2 }],
      kept_seconds: 2,
      kept_elsewhere: kept,
      unwritten_seconds: 0,
    });
    expect(both.description).toContain("The meeting folder keeps 2 seconds of its audio for recovery");
    expect(both.description).toContain("Velmora's data folder keeps 8 seconds more of it");
    expect(both.description).not.toContain("None of its audio");
  });
});
