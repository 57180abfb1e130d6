// The built-in models: one card per model with its state, files, progress and the
// buttons to download, cancel, retry, install from a file and delete. Busy models are
// rebuilt from progress events.
import { AlertTriangle, Loader2, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { BuiltinDownloadProgress, BuiltinModelInfo, ModelArtifactFile, RecommendedModel } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { Button } from "@/components/ui/button";
import { formatBytes } from "@/lib/numbers";
import { cn } from "@/lib/utils";
import { toast } from "@/notices/notices";
import { platformName } from "./providers";

interface Figures {
  progress: number;
  downloaded: number;
  total: number;
  speed: number;
}

interface Props {
  selected: string;
  onSelect: (model: string) => void;
  // The listed model names after each load.
  onModels?: (names: string[]) => void;
}

export function BuiltinModelList({ selected, onSelect, onModels }: Props) {
  const [models, setModels] = useState<BuiltinModelInfo[] | null>(null);
  const [files, setFiles] = useState<Record<string, ModelArtifactFile[]>>({});
  const [recommended, setRecommended] = useState<RecommendedModel | null>(null);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [figures, setFigures] = useState<Record<string, Figures>>({});
  const selectedNow = useRef(selected);
  selectedNow.current = selected;

  const mark = (model: string, on: boolean) =>
    setBusy((prev) => {
      const next = new Set(prev);
      if (on) next.add(model);
      else next.delete(model);
      return next;
    });
  const clearFigures = (model: string) =>
    setFigures((prev) => {
      const { [model]: _gone, ...rest } = prev;
      return rest;
    });

  const load = useCallback(async () => {
    try {
      const list = await call("builtin_ai_list_models");
      const lists = await Promise.all(list.map((m) => call("model_artifact_files", { modelName: m.name }).catch(() => [])));
      setFiles(Object.fromEntries(list.map((m, i) => [m.name, lists[i]])));
      setModels(list);
      onModels?.(list.map((m) => m.name));
      if (list.length > 0 && !selectedNow.current) {
        const ready = list.find((m) => m.status.type === "available");
        if (ready) onSelect(ready.name);
      }
    } catch (error) {
      console.error("[BuiltinModels] Failed to load models:", errorText(error));
      toast.error("Failed to load models");
      setModels((prev) => prev ?? []);
    }
  }, [onModels, onSelect]);

  useEffect(() => {
    call("builtin_ai_get_recommended_model").then(setRecommended, (error) =>
      console.error("[BuiltinModels] Failed to get the recommended model:", errorText(error)),
    );
    void load();
    // One load on creation; later loads follow downloads and deletions.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setStatus = (model: string, status: BuiltinModelInfo["status"]) =>
    setModels((prev) => prev?.map((m) => (m.name === model ? { ...m, status } : m)) ?? prev);

  useBridgeEvent<BuiltinDownloadProgress>("builtin-ai-download-progress", ({ payload }) => {
    if (!payload?.model) return;
    const { model } = payload;
    setFigures((prev) => ({
      ...prev,
      [model]: {
        progress: Number(payload.progress) || 0,
        downloaded: Number(payload.downloaded_mb) || 0,
        total: Number(payload.total_mb) || 0,
        speed: Number(payload.speed_mbps) || 0,
      },
    }));
    switch (payload.status) {
      case "downloading":
        mark(model, true);
        break;
      case "completed":
        mark(model, false);
        clearFigures(model);
        void load();
        toast.success(`Model ${model} downloaded successfully`);
        break;
      case "cancelled":
        mark(model, false);
        clearFigures(model);
        void load();
        break;
      case "error":
        mark(model, false);
        clearFigures(model);
        setStatus(model, { type: "error" });
        break;
    }
  });

  const download = async (model: string) => {
    mark(model, true);
    try {
      await call("builtin_ai_download_model", { modelName: model });
    } catch (failure) {
      if (errorText(failure).startsWith("CANCELLED:")) return;
      toast.error(`Failed to download ${model}`);
      mark(model, false);
      void load();
    }
  };

  const install = async (model: string) => {
    mark(model, true);
    try {
      if (await call("builtin_ai_import_model_file", { modelName: model })) await load();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      mark(model, false);
    }
  };

  const cancel = async (model: string) => {
    try {
      await call("builtin_ai_cancel_download", { modelName: model });
      toast.info(`Download of ${model} cancelled`);
      mark(model, false);
    } catch (failure) {
      console.error("[BuiltinModels] Failed to cancel the download:", errorText(failure));
    }
  };

  const remove = async (model: string) => {
    try {
      await call("builtin_ai_delete_model", { modelName: model });
      toast.success(`Model ${model} deleted`);
      await load();
    } catch {
      toast.error(`Failed to delete ${model}`);
    }
  };

  if (models === null && busy.size === 0) {
    return (
      <div className="flex items-center gap-2 text-sm text-muted">
        <Loader2 className="size-4 animate-spin" />
        Loading models…
      </div>
    );
  }
  if (models !== null && models.length === 0) {
    return <p className="text-sm text-muted">No models found. Download a model to get started with Built-in AI.</p>;
  }

  return (
    <div className="flex flex-col gap-3" data-builtin-models="">
      <div>
        <h3 className="text-sm font-semibold">Built-in AI models</h3>
        {recommended && (
          <p className="text-xs text-muted" data-recommendation="">
            {platformName(recommended.platform)} · {recommended.reason}
          </p>
        )}
      </div>
      {(models ?? []).map((model) => {
        const type = model.status.type;
        const isBusy = busy.has(model.name);
        const isSelected = model.name === selected;
        const fig = figures[model.name];
        const selectable = type === "available" && !isBusy;
        return (
          <div
            key={model.name}
            data-builtin-model={model.name}
            data-status={type}
            onClick={() => selectable && onSelect(model.name)}
            className={cn(
              "flex flex-col gap-2 rounded-lg border border-border p-3 text-sm",
              selectable && "cursor-pointer",
              isSelected && type === "available" && "ring-2 ring-accent",
            )}
          >
            <div className="flex flex-wrap items-center gap-2">
              <span className="font-medium">{model.display_name || model.name}</span>
              {recommended?.recommended_model === model.name && (
                <span className="rounded-full bg-accent-soft px-2 py-0.5 text-xs">Recommended for your system</span>
              )}
              {type === "available" && (
                <span className="flex items-center gap-1 text-xs text-green-700 dark:text-green-400">
                  <span className="size-2 rounded-full bg-green-500" />
                  Ready
                </span>
              )}
              {type === "available" && isSelected && <span className="rounded-full bg-accent px-2 py-0.5 text-xs text-accent-foreground">Selected</span>}
              {type === "corrupted" && (
                <span className="flex items-center gap-1 rounded-full bg-red-500/15 px-2 py-0.5 text-xs text-red-700">
                  <AlertTriangle className="size-3" />
                  Corrupted
                </span>
              )}
              {type === "error" && <span className="rounded-full bg-red-500/15 px-2 py-0.5 text-xs text-red-700">Error</span>}
              {type === "not_downloaded" && !isBusy && <span className="text-xs text-muted">Not downloaded</span>}
            </div>
            <p className="text-muted">{model.description}</p>
            {type === "corrupted" && <p className="text-xs text-red-600">File is corrupted. Retry download or delete.</p>}
            {type === "error" && <p className="text-xs text-red-600">An error occurred</p>}
            <p className="text-xs text-muted">
              {model.size_mb} MB • {model.context_size} tokens
            </p>
            {(type === "not_downloaded" || type === "error" || type === "corrupted") &&
              (files[model.name] ?? []).map((file) => (
                <p key={file.filename} className="font-mono text-xs text-muted">
                  {file.filename}, {formatBytes(file.size_bytes)} bytes
                </p>
              ))}
            {isBusy && fig && (
              <div className="flex flex-col gap-1 text-xs" data-builtin-progress="">
                <div className="flex justify-between">
                  <span>Downloading…</span>
                  <span>{Math.round(fig.progress)}%</span>
                </div>
                <span>
                  {fig.total > 0
                    ? `${fig.downloaded.toFixed(1)} MB / ${fig.total.toFixed(1)} MB${fig.speed > 0 ? ` (${fig.speed.toFixed(1)} MB/s)` : ""}`
                    : `${model.size_mb} MB`}
                </span>
                <div className="h-1.5 overflow-hidden rounded-full bg-accent-soft">
                  <div className="h-full bg-accent" style={{ width: `${Math.min(100, fig.progress)}%` }} />
                </div>
              </div>
            )}
            <div className="flex flex-wrap gap-2" onClick={(e) => e.stopPropagation()}>
              {!isBusy && (type === "not_downloaded" || type === "error" || type === "corrupted") && (
                <Button variant="outline" size="sm" onClick={() => void install(model.name)}>
                  Install from file…
                </Button>
              )}
              {!isBusy && type === "not_downloaded" && (
                <Button size="sm" onClick={() => void download(model.name)}>
                  Download
                </Button>
              )}
              {isBusy && (
                <Button variant="outline" size="sm" onClick={() => void cancel(model.name)}>
                  Cancel
                </Button>
              )}
              {!isBusy && (type === "error" || type === "corrupted") && (
                <Button size="sm" onClick={() => void download(model.name)}>
                  Retry
                </Button>
              )}
              {!isBusy && type === "corrupted" && (
                <Button variant="destructive" size="sm" onClick={() => void remove(model.name)}>
                  Delete
                </Button>
              )}
              {!isBusy && type === "available" && !isSelected && (
                <Button variant="ghost" size="icon" title="Delete model" aria-label="Delete model" onClick={() => void remove(model.name)}>
                  <Trash2 />
                </Button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
