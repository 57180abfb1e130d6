// The Transcription tab: the local speech models with their state, downloads with live
// progress, cancel, retry, install from files, delete, and the choice of the model that
// transcribes (saved at once).
import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { ParakeetModelInfo, TranscriptModelConfig } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { GlyphText } from "@/components/Glyph";
import { toast } from "@/notices/notices";
import { speechModelDisplayName, speechModelService } from "@/services/speechModels";
import { ModelCard } from "./ModelCard";
import { type ModelEntry, type ModelStatus, ProgressThinner, friendlyName, isCancelledDownload, modelDisplay, orderedModels } from "./modelStatus";

export const LOAD_FAILED_TITLE = "Failed to load models";

// A load failure's own message; a back-end failure (a bare text) gives `fallback`.
function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

// Any failure's text, `fallback` when it has none.
function textOf(error: unknown, fallback: string): string {
  return errorText(error) || fallback;
}

export interface TranscriptionModelsTabProps {
  transcriptModelConfig: TranscriptModelConfig;
  setTranscriptModelConfig: Dispatch<SetStateAction<TranscriptModelConfig>>;
  // Run after the user picked a model (the recording page closes its dialog).
  onModelSelect?: () => void;
}

export function TranscriptionModelsTab({ transcriptModelConfig, setTranscriptModelConfig, onModelSelect }: TranscriptionModelsTabProps) {
  const selected = transcriptModelConfig.provider === "parakeet" ? transcriptModelConfig.model : "";
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const runningNow = useRef(new Set<string>());
  const thinner = useRef(new ProgressThinner());
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const markRunning = useCallback((id: string, on: boolean) => {
    if (on) runningNow.current.add(id);
    else runningNow.current.delete(id);
    if (live.current) setRunning(new Set(runningNow.current));
  }, []);

  const setStatus = useCallback((id: string, status: ModelStatus) => {
    if (!live.current) return;
    setModels((list) => list?.map((model) => (model.name === id ? { ...model, status } : model)) ?? list);
  }, []);

  const showList = useCallback((list: ParakeetModelInfo[]) => {
    if (live.current) setModels(orderedModels(Array.isArray(list) ? list : []));
  }, []);

  // The verified list again; a failure keeps what is shown.
  const reloadVerified = useCallback(async () => {
    try {
      showList(await speechModelService.getAvailableModels());
    } catch (error) {
      if (!live.current) return;
      toast.error("Could not verify transcription models", { description: messageOf(error, "Unknown error"), duration: 5_000 });
    }
  }, [showList]);

  useEffect(() => {
    void (async () => {
      try {
        await speechModelService.init();
        showList(await speechModelService.getModelsQuick());
      } catch (error) {
        if (!live.current) return;
        setLoadError(messageOf(error, LOAD_FAILED_TITLE));
        toast.error("Failed to load transcription models", { description: messageOf(error, "Unknown error"), duration: 5_000 });
        return;
      }
      await reloadVerified();
    })();
  }, [showList, reloadVerified]);

  const pick = useCallback(
    (modelId: string, announce: boolean) => {
      const config: TranscriptModelConfig = { provider: "parakeet", model: modelId, hasApiKey: false };
      setTranscriptModelConfig(config);
      call("api_save_transcript_config", { provider: config.provider, model: config.model }).catch((error) =>
        console.error("Failed to save the transcription model:", errorText(error)),
      );
      if (announce) toast.success(`Switched to ${friendlyName(modelId)}`, { duration: 3_000 });
      onModelSelect?.();
    },
    [setTranscriptModelConfig, onModelSelect],
  );

  const download = useCallback(
    async (modelId: string) => {
      if (runningNow.current.has(modelId)) return;
      markRunning(modelId, true);
      setStatus(modelId, { Downloading: 0 });
      toast.info(`Downloading ${friendlyName(modelId)}...`, { description: "This may take a few minutes", duration: 5_000 });
      try {
        await speechModelService.downloadModel(modelId);
      } catch (error) {
        markRunning(modelId, false);
        // A cancel has already set the model.
        if (!isCancelledDownload(errorText(error))) setStatus(modelId, { Error: "Download failed" });
      }
    },
    [markRunning, setStatus],
  );

  const cancel = useCallback(
    async (modelId: string) => {
      try {
        await speechModelService.cancelDownload(modelId);
      } catch (error) {
        toast.error("Failed to cancel download", { description: textOf(error, "Unknown error"), duration: 4_000 });
        return;
      }
      markRunning(modelId, false);
      setStatus(modelId, "Missing");
      thinner.current.forget(modelId);
      toast.info(`${friendlyName(modelId)} download cancelled`, { duration: 3_000 });
    },
    [markRunning, setStatus],
  );

  const importFiles = useCallback(
    async (modelId: string) => {
      markRunning(modelId, true);
      try {
        // Null whether files were installed or the dialog was closed: the list tells.
        await speechModelService.importModelFiles(modelId);
        await reloadVerified();
      } catch (error) {
        toast.error(errorText(error));
      } finally {
        markRunning(modelId, false);
      }
    },
    [markRunning, reloadVerified],
  );

  const remove = useCallback(
    async (modelId: string) => {
      const name = friendlyName(modelId);
      try {
        await speechModelService.deleteCorruptedModel(modelId);
      } catch (error) {
        toast.error(`Failed to delete ${name}`, { description: textOf(error, "Delete failed"), duration: 4_000 });
        return;
      }
      await reloadVerified();
      toast.success(`${name} deleted`, { description: "Model removed to free up space", duration: 3_000 });
      if (modelId === selected) setTranscriptModelConfig((config) => ({ ...config, model: "" }));
    },
    [reloadVerified, selected, setTranscriptModelConfig],
  );

  useBridgeEvent<{ modelName: string; progress: number; status?: string }>("parakeet-model-download-progress", ({ payload }) => {
    // A cancel's event is no progress: the cancel itself sets the model.
    if (!payload || payload.status === "cancelled") return;
    const progress = Number(payload.progress) || 0;
    if (thinner.current.accept(payload.modelName, progress, Date.now())) setStatus(payload.modelName, { Downloading: progress });
  });

  useBridgeEvent<{ modelName: string }>("parakeet-model-download-complete", ({ payload }) => {
    const id = payload?.modelName;
    if (!id) return;
    setStatus(id, "Available");
    markRunning(id, false);
    thinner.current.forget(id);
    const display = modelDisplay({ name: id, description: "" });
    toast.success(<GlyphText text={`${display.known ? display.icon : "✓"} ${display.friendlyName} ready!`} />, {
      description: "Model downloaded and ready to use",
      duration: 4_000,
    });
    pick(id, false);
  });

  useBridgeEvent<{ modelName: string; error: string }>("parakeet-model-download-error", ({ payload }) => {
    const id = payload?.modelName;
    if (!id) return;
    setStatus(id, { Error: payload.error });
    markRunning(id, false);
    thinner.current.forget(id);
    toast.error(`Failed to download ${friendlyName(id)}`, {
      description: payload.error,
      duration: 6_000,
      action: { label: "Retry", onClick: () => void download(id) },
    });
  });

  return (
    <section className="flex flex-col gap-4" aria-labelledby="transcription-model-heading" data-transcription-tab="">
      <div>
        <h2 id="transcription-model-heading" className="text-lg font-semibold tracking-tight">
          Transcription model
        </h2>
        <p className="mt-1 text-sm text-muted">
          Transcription runs fully on-device with the Parakeet engine. Audio never leaves this machine.
        </p>
      </div>
      {loadError !== null ? (
        <div role="alert" className="rounded-xl border border-red-500/30 bg-red-500/10 p-4 text-sm text-red-700 dark:text-red-300">
          <div className="font-semibold">{LOAD_FAILED_TITLE}</div>
          <div className="mt-1">{loadError}</div>
        </div>
      ) : models === null ? (
        <div className="flex flex-col gap-3" aria-busy="true" data-loading="">
          <div className="h-24 animate-pulse rounded-xl bg-accent-soft" />
          <div className="h-24 animate-pulse rounded-xl bg-accent-soft" />
        </div>
      ) : (
        <div className="flex flex-col gap-3" data-model-list="">
          {models.map((model) => (
            <ModelCard
              key={model.name}
              model={model}
              selected={model.name === selected}
              busy={running.has(model.name)}
              actions={{
                onPick: () => pick(model.name, true),
                onDownload: () => void download(model.name),
                onCancel: () => void cancel(model.name),
                onDelete: () => void remove(model.name),
                onImport: () => void importFiles(model.name),
              }}
            />
          ))}
        </div>
      )}
      {selected && (
        <p className="text-sm text-muted" data-model-in-use="">
          Using {speechModelDisplayName(selected)} for transcription
        </p>
      )}
    </section>
  );
}
