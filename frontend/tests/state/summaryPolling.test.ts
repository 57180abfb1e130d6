import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SUMMARY_TIMEOUT_TEXT } from "@/config";
import { SummaryPolls, type SummaryUpdate } from "@/state/summaryPolling";
import { deferred, useFakeTransport } from "../support/fakeTransport";

const TICK = 5_000;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// Answers `api_get_summary` per meeting from a list of statuses (the last one repeats).
function summaries(statuses: Record<string, string[]>) {
  const asked: Record<string, number> = {};
  const fake = useFakeTransport({
    api_get_summary: ({ meetingId }) => {
      const id = String(meetingId);
      const n = (asked[id] = (asked[id] ?? 0) + 1);
      const list = statuses[id];
      return { status: list[Math.min(n, list.length) - 1], meeting_id: id };
    },
  });
  return { fake, asked };
}

function collect() {
  const updates: SummaryUpdate[] = [];
  return { updates, onUpdate: (u: SummaryUpdate) => updates.push(u) };
}

describe("summary polling", () => {
  it("keeps polling a pending run for 199 ticks and gives up on the 200th without asking", async () => {
    const { asked } = summaries({ m1: ["PENDING"] });
    const polls = new SummaryPolls();
    const { updates, onUpdate } = collect();
    polls.start("m1", onUpdate);
    await vi.advanceTimersByTimeAsync(199 * TICK);
    expect(asked.m1).toBe(199);
    expect(updates).toHaveLength(199);
    expect(polls.isPolling("m1")).toBe(true);
    await vi.advanceTimersByTimeAsync(TICK);
    expect(asked.m1).toBe(199);
    expect(updates.at(-1)).toEqual({ status: "error", error: SUMMARY_TIMEOUT_TEXT });
    expect(polls.isPolling("m1")).toBe(false);
    await vi.advanceTimersByTimeAsync(10 * TICK);
    expect(updates).toHaveLength(200);
  });

  it.each([
    // statuses answered in turn, ticks until the poll ends
    { statuses: ["idle", "PENDING", "idle"], ends: 3 },
    { statuses: ["idle", "idle"], ends: 2 },
    { statuses: ["PENDING", "completed"], ends: 2 },
    { statuses: ["failed"], ends: 1 },
    { statuses: ["cancelled"], ends: 1 },
    { statuses: ["PENDING", "error"], ends: 2 },
  ])("ends after $ends ticks on $statuses", async ({ statuses, ends }) => {
    const { asked } = summaries({ m1: statuses });
    const polls = new SummaryPolls();
    const { updates, onUpdate } = collect();
    polls.start("m1", onUpdate);
    await vi.advanceTimersByTimeAsync(ends * TICK);
    expect(polls.isPolling("m1")).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * TICK);
    expect(asked.m1).toBe(ends);
    expect(updates.map((u) => u.status)).toEqual(statuses.slice(0, ends));
  });

  it("polls two meetings side by side, each to its own end", async () => {
    const { asked } = summaries({ a: ["PENDING", "completed"], b: ["PENDING", "PENDING", "PENDING", "failed"] });
    const polls = new SummaryPolls();
    const a = collect();
    const b = collect();
    polls.start("a", a.onUpdate);
    polls.start("b", b.onUpdate);
    await vi.advanceTimersByTimeAsync(10 * TICK);
    expect(asked).toEqual({ a: 2, b: 4 });
    expect(a.updates.at(-1)?.status).toBe("completed");
    expect(b.updates.at(-1)?.status).toBe("failed");
  });

  it("replaces a running poll of the same meeting, and stopping one leaves the others", async () => {
    summaries({ a: ["PENDING"], b: ["PENDING"] });
    const polls = new SummaryPolls();
    const first = collect();
    const second = collect();
    const other = collect();
    polls.start("a", first.onUpdate);
    polls.start("b", other.onUpdate);
    await vi.advanceTimersByTimeAsync(2 * TICK);
    polls.start("a", second.onUpdate);
    await vi.advanceTimersByTimeAsync(3 * TICK);
    expect(first.updates).toHaveLength(2);
    expect(second.updates).toHaveLength(3);
    polls.stop("a");
    await vi.advanceTimersByTimeAsync(2 * TICK);
    expect(second.updates).toHaveLength(3);
    expect(other.updates).toHaveLength(7);
    polls.stopAll();
    await vi.advanceTimersByTimeAsync(2 * TICK);
    expect(other.updates).toHaveLength(7);
  });

  it.each([
    ["its text", "Meeting not found", "Meeting not found"],
    ["an empty text", "", "Unknown error"],
    ["nothing", undefined, "Unknown error"],
  ])("turns a failing request with %s into an error and stops", async (_name, failure, text) => {
    useFakeTransport({
      api_get_summary: () => {
        throw failure;
      },
    });
    const polls = new SummaryPolls();
    const { updates, onUpdate } = collect();
    polls.start("m1", onUpdate);
    await vi.advanceTimersByTimeAsync(3 * TICK);
    expect(updates).toEqual([{ status: "error", error: text }]);
  });

  it("drops an answer that arrives after its poll was stopped or replaced", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    useFakeTransport({ api_get_summary: () => answers[n++].promise });
    const polls = new SummaryPolls();
    const { updates, onUpdate } = collect();
    polls.start("m1", onUpdate);
    await vi.advanceTimersByTimeAsync(TICK);
    polls.stop("m1");
    answers[0].resolve({ status: "completed" });
    const replaced = collect();
    polls.start("m1", replaced.onUpdate);
    await vi.advanceTimersByTimeAsync(TICK);
    polls.start("m1", replaced.onUpdate);
    answers[1].resolve({ status: "PENDING" });
    await vi.advanceTimersByTimeAsync(0);
    expect(updates).toEqual([]);
    expect(replaced.updates).toEqual([]);
    polls.stopAll();
  });
});
