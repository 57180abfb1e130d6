// The two waits of the stop-and-save sequence: the live mode's wait until the back end's
// transcription queue is empty, and the post-call mode's wait for the transcription of
// the saved audio.
import { errorText, listen } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { TranscriptionStatus } from "@/bridge/recordingRecords";

export const LIVE_WAIT_LIMIT_MS = 60_000;
export const LIVE_POLL_MS = 500;
export const LIVE_IDLE_MS = 8_000;
export const POST_CALL_TIMEOUT_MS = 1_800_000;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface LiveWaitResult {
  // The queue emptied (or its query failed, which ends the wait without it).
  done: boolean;
  // The 60 s ran out without the queue emptying.
  timedOut: boolean;
}

// Asks the transcription status every 500 ms until the queue is empty and the worker
// idle (or quiet for over 8 s), for at most 60 s of counted waits. `onQueue` hears the
// number of chunks still queued.
export async function waitForLiveTranscription(
  onQueue: (chunks: number) => void,
  query: () => Promise<TranscriptionStatus> = () => call("get_transcription_status"),
): Promise<LiveWaitResult> {
  let counted = 0;
  while (counted < LIVE_WAIT_LIMIT_MS) {
    let status: TranscriptionStatus;
    try {
      status = await query();
    } catch (error) {
      console.error("[StopAndSave] Transcription status query failed:", errorText(error));
      return { done: false, timedOut: false };
    }
    if (status.chunks_in_queue === 0 && (!status.is_processing || status.last_activity_ms > LIVE_IDLE_MS)) {
      return { done: true, timedOut: false };
    }
    if (status.chunks_in_queue > 0) onQueue(status.chunks_in_queue);
    await sleep(LIVE_POLL_MS);
    counted += LIVE_POLL_MS;
  }
  return { done: false, timedOut: true };
}

// Starts the transcription of the saved audio of meeting `meetingId` in `folder` and
// waits for its end: resolves with its segment count, rejects with its error, the
// command's error, or the 30-minute time-out. Only events of this meeting count.
export function waitForPostCallTranscription(meetingId: string, folder: string, timeoutMs = POST_CALL_TIMEOUT_MS): Promise<number> {
  return new Promise<number>((resolve, reject) => {
    const ends: (() => void)[] = [];
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      ends.forEach((end) => end());
      outcome();
    };
    const ofThisMeeting = (payload: unknown) =>
      Boolean(payload) && typeof payload === "object" && (payload as { meeting_id?: unknown }).meeting_id === meetingId;

    Promise.all([
      listen<{ meeting_id?: string; segments_count?: number }>("retranscription-complete", ({ payload }) => {
        if (ofThisMeeting(payload)) finish(() => resolve(payload.segments_count ?? 0));
      }),
      listen<{ meeting_id?: string; error?: string }>("retranscription-error", ({ payload }) => {
        if (ofThisMeeting(payload)) finish(() => reject(new Error(payload.error || "Post-call transcription failed")));
      }),
    ])
      .then((unlisteners) => {
        if (settled) {
          unlisteners.forEach((end) => end());
          return;
        }
        ends.push(...unlisteners);
        timer = setTimeout(
          () => finish(() => reject(new Error("Post-call transcription timed out after 30 minutes"))),
          timeoutMs,
        );
        return call("start_retranscription_command", {
          meetingId,
          meetingFolderPath: folder,
          language: null,
          model: null,
          provider: "parakeet",
        });
      })
      .catch((error) => finish(() => reject(new Error(errorText(error)))));
  });
}
