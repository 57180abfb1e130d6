// The stop-and-save sequence for the place that mounts it (the recording page, the main
// frame's listener): it keeps the stopped recording's folder, name and mode from
// "recording-stopped" and runs the sequence with this window's shared services.
import { useCallback, useMemo, useRef } from "react";
import { useLocation } from "wouter";
import type { RecordingStoppedPayload } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { clearPostRecordingProgress } from "@/progress/postRecordingProgress";
import { useRecordingState } from "@/state/RecordingStateContext";
import { useSidebar } from "@/state/SidebarProvider";
import { useTranscripts } from "@/transcript/TranscriptProvider";
import { type StopAndSaveDeps, handleRecordingStop, rememberStoppedRecording } from "./stopAndSave";

export interface StopAndSaveCallbacks {
  onBackendRecording?: (recording: boolean) => void;
  onRecordingDisabled?: (disabled: boolean) => void;
}

const nothing = () => {};

export function useStopAndSave({ onBackendRecording = nothing, onRecordingDisabled = nothing }: StopAndSaveCallbacks = {}) {
  const { setStatus } = useRecordingState();
  const { transcriptsRef, flushBuffer, clearTranscripts, meetingTitle, markMeetingAsSaved } = useTranscripts();
  const { refetchMeetings, setCurrentMeeting, setIsMeetingActive } = useSidebar();
  const [, navigate] = useLocation();
  const busy = useRef(false);

  useBridgeEvent<RecordingStoppedPayload | null>("recording-stopped", (e) => rememberStoppedRecording(e.payload));

  const latest = useRef<StopAndSaveDeps | null>(null);
  latest.current = {
    setStatus,
    onBackendRecording,
    onRecordingDisabled,
    transcriptsRef,
    flushBuffer,
    clearTranscripts,
    meetingTitle: () => meetingTitle,
    markMeetingAsSaved,
    refetchMeetings,
    setCurrentMeeting,
    setIsMeetingActive,
    navigate: (path) => navigate(path),
    clearProgress: clearPostRecordingProgress,
  };

  // The title is read when the run gets to it, from the newest render.
  const run = useCallback((save = true) => {
    const deps = latest.current as StopAndSaveDeps;
    return handleRecordingStop({ ...deps, meetingTitle: () => latest.current?.meetingTitle() ?? "" }, busy, save);
  }, []);

  const setIsStopping = useCallback((stopping: boolean) => setStatus(stopping ? "stopping" : "idle"), [setStatus]);

  return useMemo(() => ({ handleRecordingStop: run, setIsStopping }), [run, setIsStopping]);
}
