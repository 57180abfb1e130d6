// The live mode's wait for the transcription queue, and the post-call transcription wait.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { waitForLiveTranscription, waitForPostCallTranscription } from "@/recording/transcriptionWaits";
import { useFakeTransport } from "../support/fakeTransport";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const status = (chunks: number, processing: boolean, last = 0) => ({ chunks_in_queue: chunks, is_processing: processing, last_activity_ms: last });

describe("waitForLiveTranscription", () => {
  it("ends at once when the queue is empty and the worker idle", async () => {
    const query = vi.fn().mockResolvedValue(status(0, false));
    await expect(waitForLiveTranscription(() => {}, query)).resolves.toEqual({ done: true, timedOut: false });
    expect(query).toHaveBeenCalledTimes(1);
  });

  it("waits while chunks are queued, reporting them, until a quiet worker counts as done", async () => {
    const answers = [status(3, true), status(1, true), status(0, true, 500), status(0, true, 8_001)];
    const query = vi.fn(async () => answers.shift() ?? status(0, false));
    const queued: number[] = [];
    const wait = waitForLiveTranscription((n) => queued.push(n), query);
    await vi.advanceTimersByTimeAsync(1_500);
    await expect(wait).resolves.toEqual({ done: true, timedOut: false });
    expect(queued).toEqual([3, 1]);
    expect(query).toHaveBeenCalledTimes(4);
  });

  it("gives up after 60 s of counted waits, and at the first failing query", async () => {
    const busy = vi.fn().mockResolvedValue(status(2, true));
    const wait = waitForLiveTranscription(() => {}, busy);
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(wait).resolves.toEqual({ done: false, timedOut: true });
    expect(busy).toHaveBeenCalledTimes(120);

    const failing = vi.fn().mockRejectedValue("no status");
    await expect(waitForLiveTranscription(() => {}, failing)).resolves.toEqual({ done: false, timedOut: false });
  });
});

describe("waitForPostCallTranscription", () => {
  it("ignores other meetings' events and ends with this meeting's segment count", async () => {
    const fake = useFakeTransport({ start_retranscription_command: () => null });
    const wait = waitForPostCallTranscription("m-1", "/folder");
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.find((c) => c.cmd === "start_retranscription_command")?.args).toEqual({
      meetingId: "m-1",
      meetingFolderPath: "/folder",
      language: null,
      model: null,
      provider: "parakeet",
    });
    fake.send("retranscription-error", { meeting_id: "m-2", error: "other" });
    fake.send("retranscription-complete", { meeting_id: "m-2", segments_count: 7 });
    fake.send("retranscription-complete", { meeting_id: "m-1", segments_count: 42 });
    await expect(wait).resolves.toBe(42);
    expect(fake.commandNames().filter((c) => c === "plugin:event|unlisten")).toHaveLength(2);
  });

  it("fails with the event's error, the command's error, or the time-out", async () => {
    const fake = useFakeTransport({ start_retranscription_command: () => null });
    const failed = waitForPostCallTranscription("m-1", "/f");
    await vi.advanceTimersByTimeAsync(0);
    fake.send("retranscription-error", { meeting_id: "m-1" });
    await expect(failed).rejects.toThrow("Post-call transcription failed");

    useFakeTransport({
      start_retranscription_command: () => {
        throw "Model not loaded";
      },
    });
    await expect(waitForPostCallTranscription("m-1", "/f")).rejects.toThrow("Model not loaded");

    useFakeTransport({ start_retranscription_command: () => null });
    const slow = waitForPostCallTranscription("m-1", "/f");
    const outcome = expect(slow).rejects.toThrow("Post-call transcription timed out after 30 minutes");
    await vi.advanceTimersByTimeAsync(1_800_000);
    await outcome;
  });
});
