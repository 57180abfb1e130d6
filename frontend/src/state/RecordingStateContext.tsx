// `RecordingStateContext`: the recording status the main window's pages share. Asked
// once at start; then the recording events set it, and while a recording runs the back
// end's state is asked every 500 ms for its flags and durations (never its status).
import { type ReactNode, createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingStateAnswer } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { RECORDING_STATE_POLL_MS } from "@/config";

export type RecordingStatus =
  | "idle"
  | "starting"
  | "recording"
  | "stopping"
  | "processing"
  | "saving"
  | "completed"
  | "error";

export interface RecordingStatusRecord {
  isRecording: boolean;
  isPaused: boolean;
  isActive: boolean;
  recordingDuration: number | null;
  activeDuration: number | null;
  status: RecordingStatus;
  statusMessage?: string;
}

export interface RecordingStateValue extends RecordingStatusRecord {
  setStatus: (status: RecordingStatus, message?: string) => void;
  isStopping: boolean;
  isProcessing: boolean;
  isSaving: boolean;
  // The back end still records, but a stop has begun: pages show the stop, not the
  // recording.
  stopInProgress: boolean;
}

export const INITIAL_RECORDING_STATUS: RecordingStatusRecord = {
  isRecording: false,
  isPaused: false,
  isActive: false,
  recordingDuration: null,
  activeDuration: null,
  status: "idle",
};

export const STOPPING_MESSAGE = "Stopping recording...";

// The stop keeps a later stage of the stop under way; anything else becomes "stopping".
const STOP_STAGES: readonly RecordingStatus[] = ["stopping", "processing", "saving"];

function copyBackendState(prev: RecordingStatusRecord, answer: RecordingStateAnswer): RecordingStatusRecord {
  return {
    ...prev,
    isRecording: answer.is_recording,
    isPaused: answer.is_paused,
    isActive: answer.is_active,
    recordingDuration: answer.recording_duration ?? null,
    activeDuration: answer.active_duration ?? null,
  };
}

const RecordingStateContext = createContext<RecordingStateValue | null>(null);

export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<RecordingStatusRecord>(INITIAL_RECORDING_STATUS);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  // Counts the polls started and stopped: an answer that arrives after its poll ended
  // would bring back the state of a recording that has stopped, and is dropped.
  const pollGeneration = useRef(0);

  const sync = useCallback((generation: number | null) => {
    call("get_recording_state").then(
      (answer) => {
        if (generation !== null && generation !== pollGeneration.current) return;
        setState((prev) => copyBackendState(prev, answer));
      },
      (error) => console.error("[RecordingStateContext] Failed to sync with backend:", errorText(error)),
    );
  }, []);

  const stopPolling = useCallback(() => {
    pollGeneration.current += 1;
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  useEffect(() => {
    sync(null);
    return stopPolling;
  }, [sync, stopPolling]);

  useBridgeEvent("recording-started", () => {
    setState((prev) => ({ ...prev, isRecording: true, isPaused: false, isActive: true, status: "recording" }));
    stopPolling();
    const generation = pollGeneration.current;
    poll.current = setInterval(() => sync(generation), RECORDING_STATE_POLL_MS);
  });

  useBridgeEvent("recording-stopped", () => {
    stopPolling();
    setState((prev) => {
      const next: RecordingStatusRecord = {
        ...prev,
        isRecording: false,
        isPaused: false,
        isActive: false,
        recordingDuration: null,
        activeDuration: null,
      };
      if (STOP_STAGES.includes(prev.status)) return next;
      return { ...next, status: "stopping", statusMessage: STOPPING_MESSAGE };
    });
  });

  useBridgeEvent("recording-shutdown-progress", () => {
    setState((prev) => (STOP_STAGES.includes(prev.status) ? prev : { ...prev, status: "stopping", statusMessage: STOPPING_MESSAGE }));
  });

  useBridgeEvent("recording-paused", () => setState((prev) => ({ ...prev, isPaused: true, isActive: false })));
  useBridgeEvent("recording-resumed", () => setState((prev) => ({ ...prev, isPaused: false, isActive: true })));

  const setStatus = useCallback((status: RecordingStatus, message?: string) => {
    setState((prev) => ({ ...prev, status, statusMessage: message }));
  }, []);

  const value: RecordingStateValue = {
    ...state,
    setStatus,
    isStopping: state.status === "stopping",
    isProcessing: state.status === "processing",
    isSaving: state.status === "saving",
    stopInProgress: state.isRecording && STOP_STAGES.includes(state.status),
  };
  return <RecordingStateContext.Provider value={value}>{children}</RecordingStateContext.Provider>;
}

export function useRecordingState(): RecordingStateValue {
  const value = useContext(RecordingStateContext);
  if (!value) throw new Error("useRecordingState must be used inside RecordingStateProvider");
  return value;
}
