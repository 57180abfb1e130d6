// Follows the stop, save and retranscription events into the post-recording progress
// record, and shows that record as a panel at the bottom of the window; the download
// notices sit beside it.
import { AlertCircleIcon, CheckCircle2Icon, Loader2Icon } from "lucide-react";
import type { ReactNode } from "react";
import type { EventPayloads } from "@/bridge/catalogue";
import { useBridgeEvent } from "@/bridge/subscription";
import { PANEL_BOTTOM_PX, PROGRESS_PANEL_SPACE, STACK_GAP_PX, useBottomSpace } from "@/lib/bottomStack";
import { lastStopSaveFailure } from "@/recording/stopAndSave";
import { DownloadNotices } from "./DownloadNotices";
import {
  type ProgressUpdate,
  clearPostRecordingProgressAfter,
  updatePostRecordingProgress,
  usePostRecordingProgress,
} from "./postRecordingProgress";

export { clearPostRecordingProgress } from "./postRecordingProgress";

export const COMPLETE_PANEL_MS = 3_000;
export const ERROR_PANEL_MS = 10_000;

type Payload<E extends keyof EventPayloads> = Partial<EventPayloads[E]> | null | undefined;

// The record's update for a shutdown stage: "complete" and "finalizing" are saving,
// every other stage is still stopping.
export function shutdownUpdate(payload: Payload<"recording-shutdown-progress">): ProgressUpdate {
  const stage = payload?.stage;
  return {
    phase: stage === "complete" || stage === "finalizing" ? "saving" : "stopping",
    message: payload?.message || "Ending recording...",
    progress: payload?.progress ?? null,
  };
}

export function PostRecordingProgressTracker({ children }: { children: ReactNode }) {
  useBridgeEvent<Payload<"recording-shutdown-progress">>("recording-shutdown-progress", ({ payload }) => {
    updatePostRecordingProgress(shutdownUpdate(payload));
  });
  useBridgeEvent<Payload<"recording-stopped">>("recording-stopped", ({ payload }) => {
    if (payload?.save_failure) {
      updatePostRecordingProgress({ phase: "error", message: "The recording's audio could not be saved", progress: null });
      clearPostRecordingProgressAfter(ERROR_PANEL_MS);
      return;
    }
    updatePostRecordingProgress({ phase: "saving", message: "Saving meeting...", progress: null });
  });
  useBridgeEvent("recording-stop-complete", () => {
    if (lastStopSaveFailure()) return;
    updatePostRecordingProgress({ phase: "saving", message: "Preparing transcription...", progress: null });
  });
  useBridgeEvent<Payload<"retranscription-progress">>("retranscription-progress", ({ payload }) => {
    updatePostRecordingProgress({
      phase: "transcribing",
      message: payload?.message || "Transcribing with Parakeet...",
      progress: payload?.progress_percentage ?? null,
      meetingId: payload?.meeting_id ?? null,
    });
  });
  useBridgeEvent<Payload<"retranscription-complete">>("retranscription-complete", ({ payload }) => {
    updatePostRecordingProgress({
      phase: "complete",
      message: "Transcription complete. Opening meeting...",
      progress: 100,
      meetingId: payload?.meeting_id ?? null,
    });
    clearPostRecordingProgressAfter(COMPLETE_PANEL_MS);
  });
  useBridgeEvent<Payload<"retranscription-error">>("retranscription-error", ({ payload }) => {
    updatePostRecordingProgress({
      phase: "error",
      message: payload?.error || "Transcription failed",
      meetingId: payload?.meeting_id ?? null,
    });
    clearPostRecordingProgressAfter(ERROR_PANEL_MS);
  });
  return <>{children}</>;
}

// The panel while a record exists, and the download notices. The panel sits at the
// bottom of the window, under the recording page's controls and the notices, which
// move up by the room it takes.
export function BackgroundProgress() {
  const record = usePostRecordingProgress();
  const spaceRef = useBottomSpace<HTMLDivElement>(PROGRESS_PANEL_SPACE, PANEL_BOTTOM_PX + STACK_GAP_PX);
  return (
    <>
      <DownloadNotices />
      {record && (
        <div
          ref={spaceRef}
          className="pointer-events-none fixed inset-x-0 z-40 flex justify-center px-4"
          style={{ bottom: PANEL_BOTTOM_PX }}
        >
          <div
            className="pointer-events-auto w-full max-w-[720px] rounded-xl border bg-surface px-4 py-3 text-foreground shadow-lg"
            role="status"
            data-progress-panel={record.phase}
          >
            <div className="flex items-center gap-3">
              {record.phase === "error" ? (
                <AlertCircleIcon className="size-5 shrink-0 text-red-600" aria-hidden />
              ) : record.phase === "complete" ? (
                <CheckCircle2Icon className="size-5 shrink-0 text-green-600" aria-hidden />
              ) : (
                <Loader2Icon className="size-5 shrink-0 animate-spin text-accent" aria-hidden />
              )}
              <p className="min-w-0 flex-1 truncate text-sm font-medium" data-progress-message="">
                {record.message}
              </p>
              {record.progress !== null && (
                <span className="text-sm text-muted tabular-nums" data-progress-percent="">
                  {Math.round(record.progress)}%
                </span>
              )}
            </div>
            {record.progress !== null && (
              <div className="mt-2 h-1.5 w-full overflow-hidden rounded-full bg-accent-soft">
                <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${record.progress}%` }} />
              </div>
            )}
            {record.phase !== "error" && (
              <p className="mt-1.5 text-xs text-muted">The meeting will open automatically when transcription is ready.</p>
            )}
          </div>
        </div>
      )}
    </>
  );
}
