// The recorder widget: a pill with the recording's state and running time, and buttons
// to open the main window, stop the recording and hide the widget. Once a stop has begun
// (its own Stop, or the first shutdown stage of a stop from anywhere) the widget shows
// the stop until the recording is stopped: the back end says it records until the
// recording is finalised, and its refresh must not bring "Recording" back meanwhile.
import { ExternalLinkIcon, XIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingStoppedPayload } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { cn } from "@/lib/utils";
import { Pill, PillButton } from "./pill";
import { formatWidgetTime } from "./widgetState";

type Stage = "recording" | "saving" | "transcribing" | "error";

interface WidgetRecording {
  is_recording: boolean;
  is_paused: boolean;
  active_duration: number | null;
}

const REFRESH_MS = 1_000;

export default function RecorderWidgetPage() {
  const [recording, setRecording] = useState<WidgetRecording>({ is_recording: false, is_paused: false, active_duration: null });
  const [stage, setStage] = useState<Stage>("recording");
  const [label, setLabel] = useState("Recording");
  const [stopping, setStopping] = useState(false);
  // A stop is under way: from its beginning until "recording-stopped" (or a failed stop).
  const [stopUnderWay, setStopUnderWayState] = useState(false);
  const underWay = useRef(false);
  // Bumped whenever the stop moves on: a refresh answer asked for before is stale.
  const epoch = useRef(0);
  const setStopUnderWay = useCallback((value: boolean) => {
    underWay.current = value;
    epoch.current += 1;
    setStopUnderWayState(value);
  }, []);

  const refresh = useCallback(async () => {
    const asked = epoch.current;
    try {
      const answer = await call("get_recording_state");
      if (asked !== epoch.current || underWay.current) return;
      setRecording({
        is_recording: Boolean(answer.is_recording),
        is_paused: Boolean(answer.is_paused),
        active_duration: answer.active_duration ?? null,
      });
      if (answer.is_recording) {
        setStage("recording");
        setLabel(answer.is_paused ? "Paused" : "Recording");
      }
    } catch (error) {
      console.error("Failed to refresh recording state:", errorText(error));
    }
  }, []);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  useBridgeEvent("recording-started", () => {
    setStopUnderWay(false);
    void refresh();
  });
  useBridgeEvent("recording-paused", () => void refresh());
  useBridgeEvent("recording-resumed", () => void refresh());
  useBridgeEvent<RecordingStoppedPayload | null>("recording-stopped", ({ payload }) => {
    setStopUnderWay(false);
    setRecording((prev) => ({ ...prev, is_recording: false, is_paused: false }));
    if (payload?.save_failure) {
      setStage("error");
      setLabel("Audio not saved");
      return;
    }
    setStage("saving");
    setLabel("Saving recording...");
  });
  useBridgeEvent<{ stage?: string; message?: string } | null>("recording-shutdown-progress", ({ payload }) => {
    if (!underWay.current) {
      setStopUnderWay(true);
      setStage("saving");
      setLabel("Saving recording...");
    }
    if (payload?.stage === "complete") {
      setStage("transcribing");
      setLabel("Transcribing...");
    } else if (payload?.message) {
      setLabel(payload.message);
    }
  });
  useBridgeEvent<{ message?: string } | null>("retranscription-progress", ({ payload }) => {
    setStage("transcribing");
    setLabel(payload?.message || "Transcribing...");
  });
  useBridgeEvent("retranscription-complete", () => {
    setStage("transcribing");
    setLabel("Transcription complete");
  });
  useBridgeEvent<{ error?: string } | null>("retranscription-error", ({ payload }) => {
    setStage("error");
    setLabel(payload?.error || "Transcription failed");
  });

  const stop = async () => {
    if (stopping || stopUnderWay || !recording.is_recording) return;
    setStopping(true);
    setStopUnderWay(true);
    setStage("saving");
    setLabel("Saving recording...");
    try {
      await call("stop_recording_and_finalize");
    } catch (error) {
      const text = errorText(error);
      console.error("Failed to stop recording:", text);
      setStopUnderWay(false);
      setStage("error");
      setLabel(text);
    } finally {
      setStopping(false);
    }
  };

  const dot =
    stage === "error" ? "bg-red-500" : recording.is_paused ? "bg-orange-400" : "animate-pulse bg-red-500";

  return (
    <Pill dragFailure="Failed to drag recorder widget:">
      <span className={cn("size-2.5 shrink-0 rounded-full", dot)} data-widget-stage={stage} aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="truncate text-[10px] text-white/70" data-widget-label="">
          {label}
        </span>
        <span className="font-mono text-lg font-semibold tabular-nums" data-widget-time="">
          {formatWidgetTime(recording.active_duration)}
        </span>
      </div>
      <PillButton label="Open Velmora" onClick={() => void call("open_main_window").catch((e) => console.error("Failed to open main window:", errorText(e)))}>
        <ExternalLinkIcon />
      </PillButton>
      <PillButton
        label="Stop recording"
        disabled={stopping || stopUnderWay || !recording.is_recording}
        onClick={() => void stop()}
        className="bg-red-600 hover:bg-red-700"
      >
        <span className="size-3 rounded-[2px] bg-white" />
      </PillButton>
      <PillButton label="Close widget" onClick={() => void call("hide_recorder_widget").catch((e) => console.error("Failed to hide recorder widget:", errorText(e)))}>
        <XIcon />
      </PillButton>
    </Pill>
  );
}
