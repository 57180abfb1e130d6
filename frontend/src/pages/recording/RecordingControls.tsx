// `RecordingControls`: the floating control bar of the recording page: Start, or
// Pause/Resume and Stop, three level bars, and the alert for a failed start. Its
// subscriptions and flags live as long as it is shown.
import { Loader2, Mic, Pause, Play, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText, invoke } from "@/bridge";
import { type EventPayloads, call } from "@/bridge/catalogue";
import type { TranscriptionErrorPayload } from "@/bridge/recordingRecords";
import { useBridgeEvent } from "@/bridge/subscription";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { toast } from "@/notices/notices";
import { SAVING_NOTICE_ID } from "@/recording/saveFailure";
import { type StartAlert, recordingSavePath, startAlertFor } from "@/recording/startAlert";
import { stoppedRecordingRemembered, stopsHeardSoFar } from "@/recording/stopAndSave";
import { useRecordingState } from "@/state/RecordingStateContext";

export interface RecordingControlsProps {
  // Starts a recording; rejects with the failure's text when the back end refused it.
  onStart: () => Promise<void>;
  handleRecordingStop: (save?: boolean) => Promise<void>;
  setIsStopping: (stopping: boolean) => void;
  isRecordingDisabled: boolean;
  barHeights: readonly string[];
}

export const SAVING_RESUMED_NOTICE_MS = 8_000;

export function recordingErrorTitle(payload: unknown): string {
  if (payload && typeof payload === "object") {
    const { userMessage, error } = payload as { userMessage?: string; error?: string };
    return userMessage || error || "A recording error occurred.";
  }
  return typeof payload === "string" ? payload : JSON.stringify(payload);
}

function RoundButton({ label, className, ...props }: { label: string } & React.ComponentProps<"button">) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button type="button" aria-label={label} className={cn("flex items-center justify-center rounded-full text-white shadow disabled:opacity-50", className)} {...props} />
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

export function RecordingControls({ onStart, handleRecordingStop, setIsStopping, isRecordingDisabled, barHeights }: RecordingControlsProps) {
  const { isRecording, isPaused, status, stopInProgress } = useRecordingState();
  const [isProcessing, setIsProcessing] = useState(false);
  const [isStopping, setStopping] = useState(false);
  const [isPausing, setIsPausing] = useState(false);
  const [isResuming, setIsResuming] = useState(false);
  const [alert, setAlert] = useState<StartAlert | null>(null);

  useEffect(() => {
    call("is_recording").catch((error) => {
      console.error("[RecordingControls] Failed to ask whether a recording runs:", errorText(error));
      toast.error("Failed to initialize recording. Please check the console for details.");
    });
  }, []);

  useBridgeEvent("recording-error", (e) => {
    const { error, description } = (e.payload && typeof e.payload === "object" ? e.payload : {}) as {
      error?: string;
      description?: string;
    };
    // Saving failed: the notice stays until saving resumes (which replaces it) or it is closed.
    if (error === "save_failed") {
      toast.error(recordingErrorTitle(e.payload), { id: SAVING_NOTICE_ID, description, duration: Infinity });
    } else {
      toast.error(recordingErrorTitle(e.payload));
    }
  });
  useBridgeEvent<EventPayloads["recording-save-resumed"]>("recording-save-resumed", (e) => {
    toast.success(e.payload?.userMessage || "Recording audio is being saved to disk again", {
      id: SAVING_NOTICE_ID,
      description: e.payload?.description,
      duration: SAVING_RESUMED_NOTICE_MS,
    });
  });

  // A failed chunk is reported while the recording goes on: only a recording that has
  // really ended is wound up (without saving).
  useBridgeEvent<TranscriptionErrorPayload>("transcription-error", () => {
    call("is_recording").then(
      (recording) => {
        if (recording) return;
        setIsProcessing(false);
        void handleRecordingStop(false);
      },
      (error) => console.error("[RecordingControls] Failed to ask whether a recording runs:", errorText(error)),
    );
  });

  const start = async () => {
    try {
      await onStart();
    } catch (error) {
      setAlert(startAlertFor(errorText(error)));
    }
  };

  const pauseOrResume = async () => {
    if (isPaused) {
      if (isResuming) return;
      setIsResuming(true);
      await call("resume_recording").catch(() => toast.error("Failed to resume recording. Please check the console for details."));
      setIsResuming(false);
    } else {
      if (isPausing) return;
      setIsPausing(true);
      await call("pause_recording").catch(() => toast.error("Failed to pause recording. Please check the console for details."));
      setIsPausing(false);
    }
  };

  const stop = async () => {
    if (!isRecording || isProcessing) return;
    setIsStopping(true);
    setStopping(true);
    setIsProcessing(true);
    try {
      const dataFolder = await invoke<string>("plugin:path|resolve_directory", { directory: "data" });
      const heard = stopsHeardSoFar();
      await call("stop_recording", { args: { save_path: recordingSavePath(dataFolder) } });
      await stoppedRecordingRemembered(heard);
      setIsProcessing(false);
      void handleRecordingStop(true);
    } catch (error) {
      console.error("[RecordingControls] Failed to stop recording:", errorText(error));
      setIsProcessing(false);
      void handleRecordingStop(false);
    } finally {
      setStopping(false);
    }
  };

  const bars = barHeights.map((height, index) => (
    <span
      key={index}
      className={cn("w-1.5 rounded-full transition-all", isPaused ? "bg-orange-500 opacity-60" : "bg-red-500")}
      style={{ height: isRecording && !isPaused ? height : "4px" }}
    />
  ));

  let body;
  // A stop begun here or anywhere else (tray, widget, prompt): the recording is being
  // finalised, so neither Pause nor Stop is offered.
  if ((isProcessing || stopInProgress) && status !== "processing") {
    body = (
      <div className="flex items-center gap-2 text-sm">
        <Loader2 className="size-4 animate-spin" aria-hidden /> Processing recording...
      </div>
    );
  } else if (isRecording) {
    body = (
      <div className="flex items-end gap-4">
        <div className="flex flex-col items-center gap-1">
          {(isPausing || isResuming) && <span className="text-xs text-muted">{isPausing ? "Pausing..." : "Resuming..."}</span>}
          <RoundButton
            label={isPaused ? "Resume recording" : "Pause recording"}
            className="size-10 bg-foreground/80"
            disabled={isPausing || isResuming || isStopping}
            onClick={pauseOrResume}
          >
            {isPaused ? <Play className="size-4" /> : <Pause className="size-4" />}
          </RoundButton>
        </div>
        <div className="flex flex-col items-center gap-1">
          {isStopping && <span className="text-xs text-muted">Stopping...</span>}
          <RoundButton label="Stop recording" className="size-10 bg-red-600" disabled={isStopping || isPausing || isResuming} onClick={stop}>
            <Square className="size-4" />
          </RoundButton>
        </div>
        <div className="flex h-8 items-center gap-1">{bars}</div>
      </div>
    );
  } else {
    body = (
      <div className="flex items-center gap-4">
        <RoundButton
          label="Start recording"
          className={cn("size-12", isProcessing ? "bg-gray-400" : "bg-red-600")}
          disabled={isProcessing || isRecordingDisabled}
          onClick={start}
        >
          <Mic className="size-5" />
        </RoundButton>
        <div className="flex h-8 items-center gap-1">{bars}</div>
      </div>
    );
  }

  return (
    <div className="flex flex-col items-center gap-2" data-recording-controls>
      <div className="rounded-full border bg-surface px-5 py-3 shadow-lg">{body}</div>
      {alert && (
        <div role="alert" className="relative w-full max-w-md rounded-lg border border-red-300 bg-red-50 p-3 text-red-900 dark:bg-red-950 dark:text-red-100" data-start-alert>
          <p className="font-semibold">{alert.title}</p>
          {alert.message.split("\n").map((line, index) => (
            <p key={index} className={cn("text-sm", index > 0 && "ml-3")}>
              {line}
            </p>
          ))}
          <button type="button" aria-label="Close alert" className="absolute top-2 right-2" onClick={() => setAlert(null)}>
            <X className="size-4" />
          </button>
        </div>
      )}
    </div>
  );
}
