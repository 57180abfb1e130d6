// Transcribing a stored meeting's audio again: the language and the speech model, then
// the run's progress (its events, for this meeting, heard only while the dialog is open),
// its count of new segments, its failure, or its cancellation.
import { AlertCircleIcon, Loader2Icon, RefreshCwIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { useBridgeEvent } from "@/bridge/subscription";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  AUTO_LANGUAGE,
  PARAKEET_PROVIDER,
  type SpeechModelOption,
  defaultSpeechModelOption,
  loadSpeechModelOptions,
  requestLanguage,
} from "@/languages/languages";
import { LanguageField, RunError, RunFooter, SpeechModelField, StageProgress } from "@/languages/SpeechOptionFields";
import { toast } from "@/notices/notices";
import { useConfig } from "@/state/ConfigContext";

export interface RetranscribeDialogProps {
  open: boolean;
  onClose: () => void;
  meetingId: string;
  folderPath: string | null;
  // The run finished: the page reads its segments again.
  onComplete: () => void;
}

interface Progress {
  stage: string;
  percentage: number;
  message: string;
}

type Payload = { meeting_id?: string; stage?: string; progress_percentage?: number; message?: string; segments_count?: number; error?: string };

// The run's events while the dialog is open; those of other meetings are not ours.
function RunEvents(props: {
  meetingId: string;
  onProgress: (progress: Progress) => void;
  onComplete: (count: number) => void;
  onError: (error: string) => void;
}) {
  const ours = (payload: Payload | null | undefined): payload is Payload => !!payload && payload.meeting_id === props.meetingId;
  useBridgeEvent<Payload>("retranscription-progress", ({ payload }) => {
    if (!ours(payload)) return;
    props.onProgress({
      stage: payload.stage ?? "",
      percentage: Number(payload.progress_percentage) || 0,
      message: payload.message ?? "",
    });
  });
  useBridgeEvent<Payload>("retranscription-complete", ({ payload }) => {
    if (ours(payload)) props.onComplete(Number(payload.segments_count) || 0);
  });
  useBridgeEvent<Payload>("retranscription-error", ({ payload }) => {
    if (ours(payload)) props.onError(payload.error || "Retranscription failed");
  });
  return null;
}

export function RetranscribeDialog({ open, onClose, meetingId, folderPath, onComplete }: RetranscribeDialogProps) {
  const { selectedLanguage, transcriptModelConfig } = useConfig();
  const [language, setLanguage] = useState(AUTO_LANGUAGE);
  const [options, setOptions] = useState<SpeechModelOption[]>([]);
  const [optionsLoading, setOptionsLoading] = useState(false);
  const [selected, setSelected] = useState<SpeechModelOption | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const picked = useRef(false);
  const onOpen = useRef({ selectedLanguage, transcriptModelConfig });
  onOpen.current = { selectedLanguage, transcriptModelConfig };

  // Each opening starts afresh: no choice, no run, the stored language, the models asked.
  useEffect(() => {
    if (!open) return;
    let current = true;
    picked.current = false;
    setSelected(null);
    setRunning(false);
    setProgress(null);
    setError(null);
    setLanguage(onOpen.current.selectedLanguage || AUTO_LANGUAGE);
    setOptionsLoading(true);
    void loadSpeechModelOptions().then((loaded) => {
      if (!current) return;
      setOptions(loaded);
      setOptionsLoading(false);
      if (!picked.current) setSelected(defaultSpeechModelOption(loaded, onOpen.current.transcriptModelConfig));
    });
    return () => {
      current = false;
    };
  }, [open]);

  const parakeet = selected?.provider === PARAKEET_PROVIDER;
  const shownLanguage = parakeet ? AUTO_LANGUAGE : language;

  const start = async () => {
    if (!folderPath) {
      setError("Meeting folder path not available");
      return;
    }
    setRunning(true);
    setError(null);
    setProgress(null);
    try {
      await call("start_retranscription_command", {
        meetingId,
        meetingFolderPath: folderPath,
        language: requestLanguage(shownLanguage, selected),
        model: selected?.name ?? null,
        provider: selected?.provider ?? null,
      });
    } catch (failure) {
      setRunning(false);
      setError(errorText(failure) || "Failed to start retranscription");
    }
  };

  const cancel = async () => {
    try {
      await call("cancel_retranscription_command");
      setRunning(false);
      setProgress(null);
      toast.info("Retranscription cancelled");
    } catch (failure) {
      console.error("[Retranscribe] Failed to cancel:", errorText(failure));
    }
    onClose();
  };

  const keepOpen = (event: Event) => {
    if (running) event.preventDefault();
  };
  const failed = !running && error !== null;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !running && onClose()}>
      <DialogContent
        className="max-w-[450px]"
        showClose={!running}
        onEscapeKeyDown={keepOpen}
        onPointerDownOutside={keepOpen}
        onInteractOutside={keepOpen}
        data-retranscribe-dialog={running ? "running" : failed ? "failed" : "idle"}
      >
        <RunEvents
          meetingId={meetingId}
          onProgress={(next) => running && setProgress(next)}
          onComplete={(count) => {
            if (!running) return;
            setRunning(false);
            toast.success(`Retranscription complete! ${count} segments created.`);
            onComplete();
            onClose();
          }}
          onError={(text) => {
            if (!running) return;
            setRunning(false);
            setError(text);
          }}
        />
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {running ? (
              <>
                <Loader2Icon className="size-5 animate-spin" aria-hidden /> Retranscribing...
              </>
            ) : failed ? (
              <>
                <AlertCircleIcon className="size-5 text-red-600" aria-hidden /> Retranscription Failed
              </>
            ) : (
              <>
                <RefreshCwIcon className="size-5" aria-hidden /> Retranscribe Meeting
              </>
            )}
          </DialogTitle>
          <DialogDescription>
            {running
              ? progress?.message || "Processing audio..."
              : failed
                ? "An error occurred during retranscription"
                : "Re-process the audio with different language settings"}
          </DialogDescription>
        </DialogHeader>

        {!running && !failed && (
          <div className="flex flex-col gap-4">
            <LanguageField
              value={shownLanguage}
              onChange={setLanguage}
              modelDecides={parakeet}
              hint="Select a specific language to improve accuracy, or use auto-detect"
              noteAttribute="data-language-note"
            />
            <SpeechModelField
              options={options}
              selected={selected}
              loading={optionsLoading}
              disabledWhileLoading
              hint="Choose a transcription model"
              onPick={(option) => {
                picked.current = true;
                setSelected(option);
              }}
            />
          </div>
        )}

        {running && progress && (
          <StageProgress
            stage={progress.stage}
            percentage={progress.percentage}
            message={progress.message}
            attribute="data-retranscribe-progress"
            stageAttribute="data-retranscribe-stage"
          />
        )}

        {failed && <RunError>{error}</RunError>}

        <RunFooter
          running={running}
          failed={failed}
          onCancelRun={() => void cancel()}
          onClose={onClose}
          onTryAgain={() => {
            setError(null);
            setProgress(null);
          }}
          start={
            <Button disabled={!folderPath} onClick={() => void start()}>
              <RefreshCwIcon aria-hidden /> Start Retranscription
            </Button>
          }
        />
      </DialogContent>
    </Dialog>
  );
}
