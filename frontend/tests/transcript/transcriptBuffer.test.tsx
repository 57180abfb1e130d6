// The live transcript buffer on a fake bridge: a burst of updates becomes one ordered
// change, a repeated sequence id shows once, lines without one never show, a new
// recording starts a title of its own, and a reload during a recording refills the list
// from the back end.
import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingStateProvider } from "@/state/RecordingStateContext";
import { type TranscriptContextValue, TranscriptProvider, useTranscripts } from "@/transcript/TranscriptProvider";
import { mergePending } from "@/transcript/transcriptEntries";
import { useFakeTransport } from "../support/fakeTransport";

beforeEach(() => {
  vi.useFakeTimers();
  // No IndexedDB in this environment: the recovery store's failures are only logged.
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

const update = (sequence: number | undefined, start: number, text = `line ${sequence}`) => ({
  text,
  timestamp: "10:00:00",
  source: "Audio",
  sequence_id: sequence,
  chunk_start_time: start,
  is_partial: false,
  confidence: 0.9,
  audio_start_time: start,
  audio_end_time: start + 1,
  duration: start + 1,
});

function mount(recording = false) {
  const fake = useFakeTransport({
    get_recording_state: () => ({ is_recording: recording, is_paused: false, is_active: recording, recording_duration: null, active_duration: null }),
    get_recording_meeting_name: () => "Weekly sync",
    get_meeting_folder_path: () => "/m/weekly",
    get_transcript_history: () => [
      { id: "seg-1", text: "restored one", audio_start_time: 1, audio_end_time: 2, duration: 1, display_time: "[00:01]", confidence: 0.8, sequence_id: 0 },
      { id: "seg-2", text: "restored two", audio_start_time: 3, audio_end_time: 4, duration: 1, display_time: "[00:03]", confidence: null, sequence_id: 1 },
    ],
  });
  const seen: { current: TranscriptContextValue | null; lists: string[][] } = { current: null, lists: [] };
  function Probe() {
    const value = useTranscripts();
    seen.current = value;
    const texts = value.transcripts.map((t) => t.text);
    if (seen.lists.length === 0 || seen.lists[seen.lists.length - 1].join("|") !== texts.join("|")) seen.lists.push(texts);
    return null;
  }
  render(
    <RecordingStateProvider>
      <TranscriptProvider>
        <Probe />
      </TranscriptProvider>
    </RecordingStateProvider>,
  );
  return { fake, seen };
}

describe("the live transcript buffer", () => {
  it("merges updates 3, 1, 2 arriving within 10 ms into one change, ordered, and drops a repeated sequence id", async () => {
    const { fake, seen } = mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => {
      fake.send("transcript-update", update(3, 30));
      fake.send("transcript-update", update(1, 10));
      fake.send("transcript-update", update(1, 10, "repeated while pending"));
      fake.send("transcript-update", update(2, 20));
      fake.send("transcript-update", update(undefined, 5, "no sequence"));
    });
    await act(() => vi.advanceTimersByTimeAsync(9));
    expect(seen.current?.transcripts).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(seen.lists).toEqual([[], ["line 1", "line 2", "line 3"]]);
    act(() => fake.send("transcript-update", update(2, 20, "repeated after merging")));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(seen.current?.transcripts.map((t) => t.text)).toEqual(["line 1", "line 2", "line 3"]);
    expect(seen.current?.transcriptsRef.current).toBe(seen.current?.transcripts);
  });

  it("takes the recording's name as its title at each start", async () => {
    const { fake, seen } = mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.current?.meetingTitle).toBe("+ New Call");
    act(() => fake.send("recording-started", { message: "", processing_mode: "live_beta" }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(seen.current?.meetingTitle).toBe("Weekly sync");
    expect(seen.current?.currentMeetingId).toMatch(/^meeting-\d+$/);
    expect(window.sessionStorage.getItem("indexeddb_current_meeting_id")).toBe(seen.current?.currentMeetingId);
  });

  it("refills an empty list from the back end's history when a recording is already running", async () => {
    const { seen } = mount(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(seen.current?.transcripts.map((t) => [t.id, t.text, t.timestamp, t.chunk_start_time])).toEqual([
      ["seg-1", "restored one", "[00:01]", 1],
      ["seg-2", "restored two", "[00:03]", 3],
    ]);
    expect(seen.current?.meetingTitle).toBe("Weekly sync");
  });
});

describe("mergePending", () => {
  it("orders by chunk start, ties by sequence id, missing counting as 0", () => {
    const entry = (id: string, sequence: number, start?: number) => ({ id, text: id, timestamp: "", sequence_id: sequence, chunk_start_time: start });
    const list = mergePending([], [entry("c", 3, 5), entry("b", 2, 5), entry("a", 1)]);
    expect(list.map((e) => e.id)).toEqual(["a", "b", "c"]);
    expect(mergePending(list, [entry("dup", 2, 0)])).toBe(list);
  });
});
