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

    // The pages the list loads (the first page's answer is followed by one for the last
    // segment alone, which tells the meeting's length).
    const offsets = () =>
      fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts" && c.args.limit === 100).map((c) => c.args.offset);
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
      api_get_meeting_transcripts: (args) => (Number(args.offset) === 100 ? second.promise : stored(args)),
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.segments).toHaveLength(100));
    await act(async () => {
      void result.current.loadMore();
      await new Promise((done) => setTimeout(done, 150));
      void result.current.loadMore();
      await new Promise((done) => setTimeout(done, 150));
    });
    expect(fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts" && c.args.limit === 100)).toHaveLength(2);
    await act(async () => second.resolve(stored({ limit: 100, offset: 100 })));
    await waitFor(() => expect(result.current.segments).toHaveLength(200));
  });

  it("knows the meeting's length from its last segment once the first page is in, and keeps it while more load", async () => {
    const fake = useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "", folder_path: null }),
      api_get_meeting_transcripts: stored,
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.segments).toHaveLength(100));
    // Segment 249 ends at 500 s; the first page's last at 200 s.
    expect(result.current.durationSeconds).toBe(500);
    expect(fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts").map((c) => [c.args.limit, c.args.offset])).toEqual([
      [100, 0],
      [1, TOTAL - 1],
    ]);
    await act(async () => {
      await result.current.loadMore();
    });
    expect(result.current.segments).toHaveLength(200);
    expect(result.current.durationSeconds).toBe(500);
  });

  it.each([
    ["all segments in the first page: no more is asked", 40, [[100, 0]], 80],
    ["a segment of the first page ending after the last one", -1, [[100, 0], [1, TOTAL - 1]], 1_000],
  ])("%s", async (_, count, requests, seconds) => {
    // count -1: the stored 250, of which segment 3 runs to 1,000 s.
    const fake = useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "", folder_path: null }),
      api_get_meeting_transcripts: (args) => {
        if (count < 0) {
          const page = stored(args);
          return { ...page, transcripts: page.transcripts.map((s) => (s.id === "s3" ? { ...s, audio_end_time: 1_000 } : s)) };
        }
        const rows = Array.from({ length: count }, (_, n) => segment(n)).slice(Number(args.offset), Number(args.offset) + Number(args.limit));
        return { transcripts: rows, total_count: count, has_more: false };
      },
    });
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.initialLoading).toBe(false));
    await waitFor(() => expect(result.current.segments.length).toBeGreaterThan(0));
    expect(result.current.durationSeconds).toBe(seconds);
    expect(fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts").map((c) => [c.args.limit, c.args.offset])).toEqual(requests);
  });

  it("falls back to the loaded segments when the last one cannot be read", async () => {
    useFakeTransport({
      api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "", updated_at: "", folder_path: null }),
      api_get_meeting_transcripts: (args) => {
        if (args.limit === 1) throw "database is locked";
        return stored(args);
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useMeetingTranscripts("m1"));
    await waitFor(() => expect(result.current.segments).toHaveLength(100));
    expect(result.current.error).toBeNull();
    expect(result.current.durationSeconds).toBeNull();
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
