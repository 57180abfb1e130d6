// `RecordingTranscriptPanel`: the live transcript of the recording page with its Copy
// button, the device warning, and while a recording runs what it fails to capture.
import { Copy } from "lucide-react";
import type { CaptureStatus } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { NOTICES_BOTTOM } from "@/lib/bottomStack";
import { useRecordingState } from "@/state/RecordingStateContext";
import { TranscriptView } from "@/transcript/TranscriptView";
import { useTranscripts } from "@/transcript/TranscriptProvider";
import { CaptureWarning } from "./CaptureWarning";
import { PermissionWarning } from "./PermissionWarning";
import { useDevicePresence } from "./useDevicePresence";

export function RecordingTranscriptPanel({ processingMode, capture }: { processingMode: string; capture: CaptureStatus | null }) {
  const { transcripts, copyTranscript, transcriptContainerRef } = useTranscripts();
  const { isRecording, isPaused, status } = useRecordingState();
  const devices = useDevicePresence();
  const rows = transcripts.map((entry) => ({
    id: entry.id,
    timestamp: entry.audio_start_time ?? 0,
    endTime: entry.audio_end_time,
    text: entry.text,
    confidence: entry.confidence,
  }));
  const missing = !devices.hasMicrophone || !devices.hasSystemAudio;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-transcript-panel>
      <div className="sticky top-0 z-10 flex min-h-12 items-center justify-end px-6 py-2">
        {transcripts.length > 0 && (
          <Tooltip>
            <TooltipTrigger asChild>
              <Button variant="outline" size="sm" onClick={() => void copyTranscript()}>
                <Copy className="size-4" aria-hidden /> Copy
              </Button>
            </TooltipTrigger>
            <TooltipContent>Copy Transcript</TooltipContent>
          </Tooltip>
        )}
      </div>
      {capture && <CaptureWarning status={capture} />}
      {!isRecording && !devices.isChecking && missing && (
        <PermissionWarning hasMicrophone={devices.hasMicrophone} hasSystemAudio={devices.hasSystemAudio} onRecheck={() => void devices.recheck()} />
      )}
      {/* The list ends above the controls floating under it, however high they stack. */}
      <div className="mx-auto min-h-0 w-2/3 max-w-[750px] flex-1" style={{ paddingBottom: `max(10rem, ${NOTICES_BOTTOM})` }}>
        <TranscriptView
          segments={rows}
          isRecording={isRecording}
          isPaused={isPaused}
          isProcessing={status === "processing"}
          isStopping={status === "stopping"}
          processingMode={processingMode}
          enableStreaming={isRecording}
          showConfidence
          scrollRef={transcriptContainerRef}
        />
      </div>
    </div>
  );
}
