// The recording page: start, pause, resume and stop a recording, watch its transcript,
// see the stopped recording finalised and saved, and recover interrupted meetings.
import { Loader2 } from "lucide-react";
import { motion } from "motion/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation } from "wouter";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingStartedPayload } from "@/bridge/records";
import type { TranscriptionErrorPayload } from "@/bridge/recordingRecords";
import { useBridgeEvent } from "@/bridge/subscription";
import { START_RECORDING_FROM_SIDEBAR_EVENT, TRANSCRIPTION_SETTINGS_PATH, WINDOW_KEYS } from "@/config";
import { confirmDialog } from "@/confirm/confirmDialog";
import { PAGE_CONTROLS_BOTTOM, PAGE_CONTROLS_SPACE, STACK_GAP_PX, useBottomSpace } from "@/lib/bottomStack";
import { readWindow, writeWindow } from "@/lib/storage";
import { toast } from "@/notices/notices";
import { RecoveryDialog } from "@/recovery/RecoveryDialog";
import { isIncomplete } from "@/recovery/recoverMeeting";
import { useRecovery } from "@/recovery/useRecovery";
import { recordingMeetingName } from "@/recording/startAlert";
import { isStopAndSaveRunning } from "@/recording/stopAndSave";
import { useStopAndSave } from "@/recording/useStopAndSave";
import { useConfig } from "@/state/ConfigContext";
import { useRecordingState } from "@/state/RecordingStateContext";
import { useSidebar } from "@/state/SidebarProvider";
import { useTranscripts } from "@/transcript/TranscriptProvider";
import { RecordingControls } from "./RecordingControls";
import { RecordingTranscriptPanel } from "./RecordingTranscriptPanel";
import { showRecordingStartedNotice } from "./recordingStartedNotice";
import { type ModelDialogState, TranscriptionModelDialog } from "./TranscriptionModelDialog";
import { useCaptureStatus } from "./useCaptureStatus";
import { useDevicePresence } from "./useDevicePresence";

const POLL_MS = 1_000;
const BAR_MS = 300;
const INITIAL_BARS = ["58%", "76%", "58%"] as const;
const OPEN_RECOVERED_DELAY_MS = 2_000;
const RECOVERED_NOTICE_MS = 10_000;

const modeOf = (payload: { processing_mode?: string } | null | undefined) => payload?.processing_mode ?? "post_call";

export default function RecordingPage() {
  const [, navigate] = useLocation();
  const recording = useRecordingState();
  const { isRecording, status, setStatus } = recording;
  const { selectedDevices } = useConfig();
  const { setIsMeetingActive, refetchMeetings } = useSidebar();
  const { setMeetingTitle, clearTranscripts } = useTranscripts();
  const devices = useDevicePresence();
  // The controls sit above the progress panel; the notices above the controls.
  const controlsSpace = useBottomSpace<HTMLDivElement>(PAGE_CONTROLS_SPACE, STACK_GAP_PX);

  const [isBackendRecording, setIsBackendRecording] = useState(false);
  const [isRecordingDisabled, setIsRecordingDisabled] = useState(false);
  const [isAutoStarting, setIsAutoStarting] = useState(false);
  const autoStarting = useRef(false);
  const [barHeights, setBarHeights] = useState<readonly string[]>(INITIAL_BARS);
  const [processingMode, setProcessingMode] = useState("post_call");
  const [modelDialog, setModelDialog] = useState<ModelDialogState>({ open: false, message: "" });
  const [recoveryOpen, setRecoveryOpen] = useState(false);

  const { handleRecordingStop, setIsStopping } = useStopAndSave({
    onBackendRecording: setIsBackendRecording,
    onRecordingDisabled: setIsRecordingDisabled,
  });

  // Processing mode: the stored preference, then each recording's own.
  useEffect(() => {
    call("get_recording_preferences").then(
      (preferences) => setProcessingMode(modeOf(preferences)),
      (error) => console.error("[RecordingPage] Failed to read recording preferences:", errorText(error)),
    );
  }, []);
  useBridgeEvent<RecordingStartedPayload | null>("recording-started", (e) => setProcessingMode(modeOf(e.payload)));

  useBridgeEvent<TranscriptionErrorPayload | null>("transcription-error", (e) => {
    const payload = e.payload ?? {};
    if (payload.actionable) setModelDialog({ open: true, message: payload.userMessage ?? "" });
    else toast.error("", { description: payload.userMessage ?? "", duration: 5_000 });
  });

  // Recording poll.
  const backendRef = useRef(isBackendRecording);
  backendRef.current = isBackendRecording;
  useEffect(() => {
    const ask = () =>
      call("is_recording").then(
        (running) => {
          if (running && !backendRef.current) {
            setIsBackendRecording(true);
            setIsMeetingActive(true);
          } else if (!running && backendRef.current) {
            setIsBackendRecording(false);
          }
        },
        (error) => console.error("[RecordingPage] Recording poll failed:", errorText(error)),
      );
    void ask();
    const timer = setInterval(ask, POLL_MS);
    return () => clearInterval(timer);
  }, [setIsMeetingActive]);

  // Level bars.
  useEffect(() => {
    if (!isRecording) return;
    const timer = setInterval(() => {
      setBarHeights(INITIAL_BARS.map(() => `${10 + 20 * Math.random()}px`));
    }, BAR_MS);
    return () => clearInterval(timer);
  }, [isRecording]);

  // Model check before every start.
  const ensureTranscriptionModel = useCallback(async () => {
    try {
      await call("parakeet_init");
      if (await call("parakeet_has_available_models")) return true;
    } catch (error) {
      console.error("[RecordingPage] Speech model check failed:", errorText(error));
    }
    toast.error("Install the transcription model first", {
      action: { label: "Install", onClick: () => navigate(TRANSCRIPTION_SETTINGS_PATH) },
    });
    return false;
  }, [navigate]);

  const sendStart = useCallback(
    (meetingName: string) =>
      call("start_recording_with_devices_and_meeting", {
        micDeviceName: selectedDevices.micDevice ?? null,
        systemDeviceName: selectedDevices.systemDevice ?? null,
        meetingName,
      }),
    [selectedDevices],
  );

  const started = useCallback(() => {
    setIsBackendRecording(true);
    clearTranscripts();
    setIsMeetingActive(true);
    void showRecordingStartedNotice();
  }, [clearTranscripts, setIsMeetingActive]);

  const handleRecordingStart = useCallback(async () => {
    if (!(await ensureTranscriptionModel())) return;
    const name = recordingMeetingName();
    setMeetingTitle(name);
    setStatus("starting", "Initializing recording...");
    try {
      await sendStart(name);
      started();
    } catch (error) {
      const message = errorText(error);
      setStatus("error", message || "Failed to start recording");
      setIsBackendRecording(false);
      throw message;
    }
  }, [ensureTranscriptionModel, setMeetingTitle, setStatus, sendStart, started]);

  // Automatic and sidebar starts: no alert, a notice on failure.
  const startWithoutAlert = useCallback(
    async (fallback: string) => {
      if (!(await ensureTranscriptionModel())) return;
      autoStarting.current = true;
      setIsAutoStarting(true);
      try {
        const name = recordingMeetingName();
        setStatus("starting", "Initializing recording...");
        await sendStart(name);
        setMeetingTitle(name);
        started();
      } catch (error) {
        setStatus("error", errorText(error) || fallback);
        toast.error("Failed to start recording. Check the console for details.");
      } finally {
        autoStarting.current = false;
        setIsAutoStarting(false);
      }
    },
    [ensureTranscriptionModel, setStatus, sendStart, setMeetingTitle, started],
  );

  useEffect(() => {
    if (readWindow(WINDOW_KEYS.autoStartRecording) !== "true" || isBackendRecording || autoStarting.current) return;
    writeWindow(WINDOW_KEYS.autoStartRecording, null);
    void startWithoutAlert("Failed to auto-start recording");
  }, [isBackendRecording, isAutoStarting, selectedDevices, startWithoutAlert]);

  useEffect(() => {
    const onSidebarStart = () => {
      if (backendRef.current || autoStarting.current) return;
      void startWithoutAlert("Failed to start recording from sidebar");
    };
    window.addEventListener(START_RECORDING_FROM_SIDEBAR_EVENT, onSidebarStart);
    return () => window.removeEventListener(START_RECORDING_FROM_SIDEBAR_EVENT, onSidebarStart);
  }, [startWithoutAlert]);

  // Recovery: clean-up and check whenever the recording state settles.
  const recovery = useRecovery();
  const { cleanUpAndCheck, recoverableMeetings } = recovery;
  useEffect(() => {
    if (isRecording || ["stopping", "processing", "saving"].includes(status) || isStopAndSaveRunning()) return;
    void cleanUpAndCheck();
  }, [isRecording, status, cleanUpAndCheck]);
  useEffect(() => {
    if (recoverableMeetings.length > 0 && readWindow(WINDOW_KEYS.recoveryDialogShown) === null) {
      setRecoveryOpen(true);
      writeWindow(WINDOW_KEYS.recoveryDialogShown, "true");
    }
  }, [recoverableMeetings]);

  const closeRecovery = (open: boolean) => {
    if (open) return;
    setRecoveryOpen(false);
    if (recoverableMeetings.length === 0) writeWindow(WINDOW_KEYS.recoveryDialogShown, null);
  };

  const recover = async (meetingId: string) => {
    try {
      const outcome = await recovery.recoverMeeting(meetingId);
      const path = `/meeting-details?id=${encodeURIComponent(outcome.meetingId)}`;
      const audio = outcome.audioRecoveryStatus;
      const description = outcome.transcribing
        ? "Audio recovered; transcribing it now"
        : audio.status === "success"
          ? isIncomplete(audio)
            ? "Transcripts and part of the audio recovered"
            : "Transcripts and audio recovered"
          : "Transcripts recovered (no audio available)";
      toast.success("Meeting recovered successfully!", {
        description,
        duration: RECOVERED_NOTICE_MS,
        action: { label: "View Meeting", onClick: () => navigate(path) },
      });
      // What is missing of the audio, and why (or that it cannot be told); also why none
      // could be recovered (a folder refused as a link or as lying outside the recordings
      // folder, a failed join).
      if (
        audio.status === "failed" ||
        audio.unreadable_chunk_count ||
        audio.set_aside_chunk_count ||
        audio.unsaved_unknown ||
        isIncomplete(audio)
      ) {
        if (audio.message) toast.warning(audio.message, { duration: RECOVERED_NOTICE_MS });
      }
      void refetchMeetings();
      setRecoveryOpen(false);
      setTimeout(() => navigate(path), OPEN_RECOVERED_DELAY_MS);
    } catch (error) {
      toast.error("Failed to recover meeting", { description: errorText(error) || "Unknown error occurred" });
      toast.error("Failed to recover meeting. Please try again.");
    }
  };

  const remove = async (meetingId: string) => {
    const confirmed = await confirmDialog({
      title: "Delete this meeting?",
      description: "This cannot be undone.",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!confirmed) return false;
    try {
      await recovery.deleteRecoverableMeeting(meetingId);
      return true;
    } catch {
      toast.error("Failed to delete meeting. Please try again.");
      return false;
    }
  };

  const barShown = (devices.hasMicrophone || isBackendRecording) && status !== "processing" && status !== "saving";
  const capture = useCaptureStatus(isBackendRecording);

  return (
    <motion.div
      className="relative flex h-full min-h-0 flex-col bg-canvas"
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3 }}
      data-recording-page
    >
      <RecordingTranscriptPanel processingMode={processingMode} capture={capture} />
      <div
        className="pointer-events-none absolute inset-x-0 flex flex-col items-center gap-2"
        style={{ bottom: PAGE_CONTROLS_BOTTOM }}
        data-recording-bottom=""
      >
        <div ref={controlsSpace} className="pointer-events-auto flex w-2/3 max-w-[750px] flex-col items-center gap-2">
          {barShown && (
            <RecordingControls
              onStart={handleRecordingStart}
              handleRecordingStop={handleRecordingStop}
              setIsStopping={setIsStopping}
              isRecordingDisabled={isRecordingDisabled}
              barHeights={barHeights}
            />
          )}
          {status === "processing" && !isRecording && (
            <div className="flex items-center gap-2 rounded-full border bg-surface px-4 py-2 text-sm shadow" data-progress="processing">
              <Loader2 className="size-4 animate-spin" aria-hidden /> Finalizing transcription...
            </div>
          )}
          {status === "saving" && (
            <div className="flex items-center gap-2 rounded-full border bg-surface px-4 py-2 text-sm shadow" data-progress="saving">
              <Loader2 className="size-4 animate-spin" aria-hidden /> Saving transcript...
            </div>
          )}
        </div>
      </div>
      <TranscriptionModelDialog state={modelDialog} onClose={() => setModelDialog({ open: false, message: "" })} />
      <RecoveryDialog
        open={recoveryOpen}
        onOpenChange={closeRecovery}
        recoverableMeetings={recoverableMeetings}
        onRecover={recover}
        onDelete={remove}
        onLoadPreview={recovery.loadMeetingTranscripts}
      />
    </motion.div>
  );
}
