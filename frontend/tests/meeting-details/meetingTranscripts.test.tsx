import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchAllSegments, useMeetingTranscripts } from "@/pages/meeting-details/useMeetingTranscripts";
import { deferred, useFakeTransport } from "../support/fakeTransport";

const TOTAL = 250;
const segment = (n: number) => ({
  id: `s${n}`,
  text: n === 180 ? "the quarterly zeppelin budget" : `Segment ${n}`,
  timestamp: "",
  audio_start_time: n * 2,
  audio_end_time: n * 2 + 2,
  duration: 2,
});

function stored(args: Record<string, unknown>) {
  const limit = Number(args.limit);
  const offset = Number(args.offset);
  const rows = Array.from({ length: Math.max(0, Math.min(limit, TOTAL - offset)) }, (_, i) => segment(offset + i));
  return { transcripts: rows, total_count: TOTAL, has_more: offset + rows.length < TOTAL };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the meeting's segments", () => {
  it("loads 100 at a time, one request per 100 ms, until all 250 are held", async () => {
    const fake = useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "", folder_path: null }),
      api_get_meeting_transcripts: stored,
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.segments).toHaveLength(100));
    expect(result.current.totalCount).toBe(TOTAL);
    expect(result.current.hasMore).toBe(true);
    expect(result.current.segments.some((s) => s.text.includes("zeppelin"))).toBe(false);

    const offsets = () => fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts").map((c) => c.args.offset);
    await act(async () => {
      await result.current.loadMore();
      await new Promise((done) => setTimeout(done, 20));
      void result.current.loadMore();
    });
    // The second ask came within 100 ms: nothing is sent yet, but it is not lost either
    // (the list does not ask again while its end stays in view).
    expect(result.current.segments).toHaveLength(200);
    expect(offsets()).toEqual([0, 100]);
    expect(result.current.segments.some((s) => s.text.includes("zeppelin"))).toBe(true);
    await waitFor(() => expect(result.current.segments).toHaveLength(TOTAL));
    expect(offsets()).toEqual([0, 100, 200]);
    expect(result.current.hasMore).toBe(false);

    await new Promise((done) => setTimeout(done, 120));
    await act(async () => {
      await result.current.loadMore();
    });
    expect(offsets()).toEqual([0, 100, 200]);
  });

  it("sends one request at a time: an ask while a page is on its way is dropped", async () => {
    const second = deferred<ReturnType<typeof stored>>();
    const fake = useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "", folder_path: null }),
      api_get_meeting_transcripts: (args) => (Number(args.offset) === 0 ? stored(args) : second.promise),
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.segments).toHaveLength(100));
    await act(async () => {
      void result.current.loadMore();
      await new Promise((done) => setTimeout(done, 150));
      void result.current.loadMore();
      await new Promise((done) => setTimeout(done, 150));
    });
    expect(fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts")).toHaveLength(2);
    await act(async () => second.resolve(stored({ limit: 100, offset: 100 })));
    await waitFor(() => expect(result.current.segments).toHaveLength(200));
  });

  it.each([
    ["api_get_meeting_metadata", "Failed to load meeting details"],
    ["api_get_meeting_transcripts", "Failed to load transcripts"],
  ])("a failing %s shows %s", async (failing, text) => {
    useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "" }),
      api_get_meeting_transcripts: stored,
      [failing]: () => {
        throw "Meeting not found";
      },
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.error).toBe(text));
  });

  it("fetches every segment in one request after asking for the count", async () => {
    const fake = useFakeTransport({ api_get_meeting_transcripts: stored });
    expect(await fetchAllSegments("m1")).toHaveLength(TOTAL);
    expect(fake.calls.map((c) => [c.args.limit, c.args.offset])).toEqual([
      [1, 0],
      [TOTAL, 0],
    ]);
  });
});
