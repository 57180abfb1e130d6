// The running summary polls of a window, one per meeting: every 5 s `api_get_summary`
// is asked and its answer passed on, until the run ends, the poll is stopped, or the
// 200th tick gives up with the time-out text. Polls of different meetings are
// independent. An answer that arrives after its poll was stopped or replaced is dropped.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { SummaryAnswer } from "@/bridge/records";
import { SUMMARY_POLL_INTERVAL_MS, SUMMARY_POLL_MAX_TICKS, SUMMARY_TIMEOUT_TEXT } from "@/config";

export type SummaryUpdate = SummaryAnswer | { status: "error"; error: string };
export type SummaryUpdateCallback = (update: SummaryUpdate) => void;

// Statuses that end a poll (besides "idle" after the first answer).
const FINAL_STATUSES = new Set(["completed", "error", "failed", "cancelled"]);

interface Poll {
  timer: ReturnType<typeof setInterval>;
}

export class SummaryPolls {
  private polls = new Map<string, Poll>();

  // Starts polling for `meetingId`, replacing a poll already running for it.
  start(meetingId: string, onUpdate: SummaryUpdateCallback): void {
    this.stop(meetingId);
    let ticks = 0;
    const poll: Poll = {
      timer: setInterval(() => {
        ticks += 1;
        const tick = ticks;
        if (tick >= SUMMARY_POLL_MAX_TICKS) {
          this.end(meetingId, poll);
          onUpdate({ status: "error", error: SUMMARY_TIMEOUT_TEXT });
          return;
        }
        call("api_get_summary", { meetingId }).then(
          (answer) => {
            if (!this.isCurrent(meetingId, poll)) return;
            const status = answer?.status;
            if (FINAL_STATUSES.has(status) || (status === "idle" && tick > 1)) this.end(meetingId, poll);
            onUpdate(answer);
          },
          (error) => {
            if (!this.isCurrent(meetingId, poll)) return;
            this.end(meetingId, poll);
            onUpdate({ status: "error", error: (error == null ? "" : errorText(error)) || "Unknown error" });
          },
        );
      }, SUMMARY_POLL_INTERVAL_MS),
    };
    this.polls.set(meetingId, poll);
  }

  // Stops the poll of `meetingId`, if any.
  stop(meetingId: string): void {
    const poll = this.polls.get(meetingId);
    if (poll) this.end(meetingId, poll);
  }

  // Stops every poll (the page goes away).
  stopAll(): void {
    for (const [meetingId, poll] of [...this.polls]) this.end(meetingId, poll);
  }

  isPolling(meetingId: string): boolean {
    return this.polls.has(meetingId);
  }

  private isCurrent(meetingId: string, poll: Poll): boolean {
    return this.polls.get(meetingId) === poll;
  }

  private end(meetingId: string, poll: Poll): void {
    clearInterval(poll.timer);
    if (this.isCurrent(meetingId, poll)) this.polls.delete(meetingId);
  }
}
