// "Getting things ready": downloads (or installs from files) the speech model and the
// built-in summary model, with a card of progress for each.
import { AnimatePresence, motion } from "motion/react";
import { Loader2, Mic, RotateCw, Sparkles } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import type { BuiltinDownloadProgress, ModelArtifactFile, ParakeetDownloadProgress } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { Button } from "@/components/ui/button";
import { BACKGROUND_NOTICE_MS, DOWNLOAD_RETRY_GUARD_MS, RECOMMENDED_SPEECH_MODEL } from "@/config";
import { toast } from "@/notices/notices";
import { summaryModelTotalMb } from "@/progress/downloads";
import { call } from "@/bridge/catalogue";
import { builtinModelService } from "@/services/builtinModels";
import { modelArtifactFiles, speechModelService } from "@/services/speechModels";
import { isOnboardingSummaryModel, useOnboarding } from "../OnboardingProvider";
import { StepLayout } from "../StepLayout";
import {
  type DownloadCardState,
  SPEECH_TOTAL_MB,
  applySpeechProgress,
  applySummaryProgress,
  completedCard,
  failedCard,
  initialCard,
} from "../downloadCard";
import { downloadSizeText } from "../storedStatus";
import { DownloadCard } from "./DownloadCard";
import { OfflinePanel } from "./OfflinePanel";

const RETRY_HINT = "Please check your connection and try again.";

// A download stopped by a cancel ("CANCELLED: …", for the speech model after a prefix
// of its own): the cancel's event has put its card back already.
const wasCancelled = (failure: unknown) => /^(?:[^:]*: )?CANCELLED:/.test(errorText(failure));

const withTotal = (card: DownloadCardState, totalMb: number): DownloadCardState => ({
  ...card,
  totalMb,
  downloadedMb: card.status === "completed" ? totalMb : Math.min(card.downloadedMb, totalMb),
});

// A retry is refused until the guard time after the previous retry call settled.
function useRetryGuard() {
  const busyUntil = useRef(0);
  const running = useRef(false);
  return useCallback(async (action: () => Promise<void>) => {
    if (running.current || Date.now() < busyUntil.current) return;
    running.current = true;
    try {
      await action();
    } finally {
      running.current = false;
      busyUntil.current = Date.now() + DOWNLOAD_RETRY_GUARD_MS;
    }
  }, []);
}

export function DownloadStep() {
  const onboarding = useOnboarding();
  const {
    statusLoaded,
    parakeetDownloaded,
    summaryModelDownloaded,
    selectedSummaryModel,
    setSelectedSummaryModel,
    setParakeetDownloaded,
    setSummaryModelDownloaded,
    startBackgroundDownloads,
    goToStep,
    goNext,
  } = onboarding;
  const [speechCard, setSpeechCard] = useState(() => initialCard(parakeetDownloaded, SPEECH_TOTAL_MB));
  const [summaryCard, setSummaryCard] = useState(() =>
    // The size of the model before anything better is known.
    initialCard(summaryModelDownloaded, summaryModelTotalMb(selectedSummaryModel)),
  );
  const [summarySize, setSummarySize] = useState("~2.5 GB");
  const [speechFiles, setSpeechFiles] = useState<ModelArtifactFile[]>([]);
  const [summaryFiles, setSummaryFiles] = useState<ModelArtifactFile[]>([]);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const started = useRef(false);
  const latest = useRef(onboarding);
  latest.current = onboarding;
  const speechRetry = useRetryGuard();
  const summaryRetry = useRetryGuard();

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Models found installed later (the start-up checks may finish after the step opens).
  useEffect(() => {
    if (parakeetDownloaded) setSpeechCard((card) => (card.status === "completed" ? card : completedCard(card)));
  }, [parakeetDownloaded]);
  useEffect(() => {
    if (summaryModelDownloaded) setSummaryCard((card) => (card.status === "completed" ? card : completedCard(card)));
  }, [summaryModelDownloaded]);

  // Once, when the stored progress is known: the recommendation, then the downloads of
  // what is missing.
  useEffect(() => {
    if (!statusLoaded || started.current) return;
    started.current = true;
    void (async () => {
      try {
        const recommended = await builtinModelService.getRecommendedModel();
        if (recommended?.recommended_model) {
          setSelectedSummaryModel(recommended.recommended_model);
          const info = await builtinModelService.getModelInfo(recommended.recommended_model);
          if (live.current && info) {
            setSummarySize(downloadSizeText(info.size_mb));
            // The card counts towards the size of the model it downloads.
            if (info.size_mb > 0) setSummaryCard((card) => withTotal(card, info.size_mb));
          }
        }
      } catch (failure) {
        console.error("Failed to get recommended model:", errorText(failure));
      }
      const now = latest.current;
      if (!live.current || (now.parakeetDownloaded && now.summaryModelDownloaded)) return;
      if (!now.parakeetDownloaded) setSpeechCard((card) => ({ ...card, status: "downloading" }));
      if (!now.summaryModelDownloaded) setSummaryCard((card) => ({ ...card, status: "downloading" }));
      try {
        await startBackgroundDownloads(true);
      } catch (failure) {
        console.error("Failed to start downloads:", errorText(failure));
        if (!latest.current.parakeetDownloaded) setSpeechCard((card) => failedCard(card, errorText(failure)));
      }
    })();
  }, [statusLoaded, setSelectedSummaryModel, startBackgroundDownloads]);

  // The files of both models, for the offline panel; again whenever the selection changes.
  useEffect(() => {
    let current = true;
    const ask = (model: string, keep: (files: ModelArtifactFile[]) => void) =>
      modelArtifactFiles(model).then(
        (files) => current && keep(Array.isArray(files) ? files : []),
        (failure) => current && setError(errorText(failure)),
      );
    void ask(RECOMMENDED_SPEECH_MODEL, setSpeechFiles);
    void ask(selectedSummaryModel, setSummaryFiles);
    return () => {
      current = false;
    };
  }, [selectedSummaryModel]);

  useBridgeEvent<ParakeetDownloadProgress>("parakeet-model-download-progress", ({ payload }) => {
    if (payload?.modelName !== RECOMMENDED_SPEECH_MODEL) return;
    setSpeechCard((card) => applySpeechProgress(card, payload));
    if (payload.status === "completed" || Number(payload.progress) >= 100) setParakeetDownloaded(true);
  });
  useBridgeEvent<{ modelName: string }>("parakeet-model-download-complete", ({ payload }) => {
    if (payload?.modelName !== RECOMMENDED_SPEECH_MODEL) return;
    setSpeechCard(completedCard);
    setParakeetDownloaded(true);
  });
  useBridgeEvent<{ modelName: string; error: string }>("parakeet-model-download-error", ({ payload }) => {
    if (payload?.modelName !== RECOMMENDED_SPEECH_MODEL) return;
    setSpeechCard((card) => failedCard(card, payload.error));
  });
  useBridgeEvent<BuiltinDownloadProgress>("builtin-ai-download-progress", ({ payload }) => {
    if (!isOnboardingSummaryModel(payload?.model, latest.current.selectedSummaryModel)) return;
    setSummaryCard((card) => applySummaryProgress(card, payload));
    if (payload.status === "completed" || Number(payload.progress) >= 100) setSummaryModelDownloaded(true);
  });

  const retrySpeech = () =>
    speechRetry(async () => {
      setSpeechCard((card) => ({ ...card, status: "waiting", progress: 0, downloadedMb: 0, speedMbps: 0, error: null }));
      try {
        await speechModelService.retryDownload(RECOMMENDED_SPEECH_MODEL);
      } catch (failure) {
        if (!live.current || wasCancelled(failure)) return;
        setSpeechCard((card) => failedCard(card, errorText(failure) || "Retry failed"));
        toast.error("Download retry failed", { description: RETRY_HINT });
      }
    });

  const retrySummary = () =>
    summaryRetry(async () => {
      setSummaryCard((card) => ({ ...card, status: "downloading", progress: 0, downloadedMb: 0, speedMbps: 0, error: null }));
      try {
        await builtinModelService.downloadModel(latest.current.selectedSummaryModel);
      } catch (failure) {
        if (!live.current || wasCancelled(failure)) return;
        setSummaryCard((card) => failedCard(card, errorText(failure) || "Retry failed"));
        toast.error("Summary model download retry failed", { description: RETRY_HINT });
      }
    });

  // A download this step stopped for an installation from files that the user then
  // abandoned (closed the file dialog) goes on as before.
  const resume = (model: string, start: (model: string) => Promise<unknown>) => {
    start(model).catch((failure) => {
      if (!wasCancelled(failure)) console.error("Failed to resume the download:", errorText(failure));
    });
  };

  const installFromFiles = async () => {
    setInstalling(true);
    setError(null);
    try {
      if (!latest.current.parakeetDownloaded) {
        // Only a running download is cancelled (a cancel of a failed one would only
        // hide its failure).
        const running = speechCard.status === "downloading";
        if (running) await speechModelService.cancelDownload(RECOMMENDED_SPEECH_MODEL).catch(() => {});
        await speechModelService.importModelFiles(RECOMMENDED_SPEECH_MODEL);
        // The import answers alike whether files were installed or the dialog was
        // closed: the models tell which.
        if (!(await speechModelService.hasAvailableModels())) {
          if (running) resume(RECOMMENDED_SPEECH_MODEL, speechModelService.downloadModel);
          return;
        }
        setParakeetDownloaded(true);
        setSpeechCard(completedCard);
      }
      if (!latest.current.summaryModelDownloaded) {
        const model = latest.current.selectedSummaryModel;
        const running = summaryCard.status === "downloading";
        await builtinModelService.cancelDownload(model).catch(() => {});
        if (!(await builtinModelService.importModelFile(model))) {
          if (running) resume(model, builtinModelService.downloadModel);
          return;
        }
        setSummaryModelDownloaded(true);
        setSummaryCard(completedCard);
      }
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) setInstalling(false);
    }
  };

  const speechFailed = !parakeetDownloaded && speechCard.status === "error";

  const skip = async () => {
    setError(null);
    try {
      await call("onboarding_skip_models");
      goToStep(4);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const continueToPermissions = async () => {
    let available = false;
    try {
      await speechModelService.init();
      available = (await speechModelService.hasAvailableModels()) === true;
    } catch (failure) {
      console.error("[DownloadProgressStep] Failed to verify model:", errorText(failure));
    }
    if (available) setParakeetDownloaded(true);
    if (!available && speechCard.status === "error") {
      toast.error("Transcription engine required", { description: "Please retry the download before continuing." });
      return;
    }
    // Said only while something downloads, and of what is still missing.
    const speechReady = available || speechCard.status === "completed";
    const downloading = speechCard.status === "downloading" || summaryCard.status === "downloading";
    if (downloading || !speechReady) {
      toast.info("Downloads will continue in the background", {
        description: speechReady
          ? "You can start using the app and record now. Summaries will be available once the summary model is ready."
          : "You can start using the app. Recording will be available once speech recognition is ready.",
        duration: BACKGROUND_NOTICE_MS,
      });
    }
    goNext();
  };

  return (
    <StepLayout
      title="Getting things ready"
      description="You can start using Velmora after downloading the Transcription Engine."
      markers
    >
      <div className="flex flex-col gap-4">
        <DownloadCard title="Transcription Engine" subtitle="~670 MB" Icon={Mic} card={speechCard} onRetry={() => void retrySpeech()} />
        <DownloadCard title="Summary Engine" subtitle={summarySize} Icon={Sparkles} card={summaryCard} onRetry={() => void retrySummary()} />
        <AnimatePresence>
          {parakeetDownloaded && !summaryModelDownloaded && summaryCard.status === "downloading" && (
            <motion.div
              initial={{ opacity: 0, y: 8 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0 }}
              className="rounded-lg border bg-accent-soft px-4 py-3 text-sm"
              data-background-note=""
            >
              <div className="font-medium">You can continue while this finishes</div>
              <div className="text-xs text-muted">Download will continue in the background.</div>
            </motion.div>
          )}
        </AnimatePresence>
        <div className="flex flex-col items-center gap-3 pt-2">
          {speechFailed ? (
            // Nothing is on its way: the button offers the retry, the two below the other
            // ways on.
            <Button size="lg" className="min-w-48" disabled={installing} onClick={() => void retrySpeech()}>
              <RotateCw aria-hidden />
              Retry the download
            </Button>
          ) : (
            <Button size="lg" className="min-w-48" disabled={!parakeetDownloaded || installing} onClick={() => void continueToPermissions()}>
              {parakeetDownloaded ? (
                "Continue"
              ) : (
                // Disabled until the speech model is in place: it says so, with a spinner
                // while that model downloads.
                <>
                  {speechCard.status === "downloading" && <Loader2 className="animate-spin" aria-hidden />}
                  Waiting for the Transcription Engine
                </>
              )}
            </Button>
          )}
          <div className="flex gap-2">
            <Button variant="ghost" size="sm" disabled={installing} onClick={() => setOfflineOpen((open) => !open)}>
              No internet? Install from files
            </Button>
            <Button variant="ghost" size="sm" disabled={installing} onClick={() => void skip()}>
              Skip for now
            </Button>
          </div>
          {error && (
            <p role="alert" className="w-full rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-xs text-red-700 dark:text-red-300">
              {error}
            </p>
          )}
        </div>
        {offlineOpen && (
          <OfflinePanel speechFiles={speechFiles} summaryFiles={summaryFiles} installing={installing} onChoose={() => void installFromFiles()} />
        )}
      </div>
    </StepLayout>
  );
}
