// The Ollama download tracker (`OllamaDownloadContext`): which models are being pulled
// and how far, read by the summary model settings; it also announces finished and
// failed pulls.
import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { errorText, listen } from "@/bridge";
import type { EventPayloads } from "@/bridge/catalogue";
import { toast } from "@/notices/notices";

export interface OllamaDownloadContextValue {
  // The last percent of each model being pulled.
  downloadProgress: ReadonlyMap<string, number>;
  // The models being pulled.
  downloadingModels: ReadonlySet<string>;
  isDownloading: (modelName: string) => boolean;
  // The last percent of `modelName`, or undefined when it is not being pulled.
  getProgress: (modelName: string) => number | undefined;
}

export const OllamaDownloadContext = createContext<OllamaDownloadContextValue | null>(null);

interface Pulls {
  progress: ReadonlyMap<string, number>;
  models: ReadonlySet<string>;
}

const NO_PULLS: Pulls = { progress: new Map(), models: new Set() };

function without(pulls: Pulls, model: string): Pulls {
  if (!pulls.models.has(model) && !pulls.progress.has(model)) return pulls;
  const progress = new Map(pulls.progress);
  progress.delete(model);
  const models = new Set(pulls.models);
  models.delete(model);
  return { progress, models };
}

export function OllamaDownloadProvider({ children }: { children: ReactNode }) {
  const [pulls, setPulls] = useState<Pulls>(NO_PULLS);

  useEffect(() => {
    let disposed = false;
    const unlisteners: (() => void)[] = [];
    Promise.allSettled([
      listen<EventPayloads["ollama-model-download-progress"]>("ollama-model-download-progress", ({ payload }) => {
        if (disposed || !payload?.modelName) return;
        setPulls((prev) => ({
          progress: new Map(prev.progress).set(payload.modelName, Number(payload.progress) || 0),
          models: prev.models.has(payload.modelName) ? prev.models : new Set(prev.models).add(payload.modelName),
        }));
      }),
      listen<EventPayloads["ollama-model-download-complete"]>("ollama-model-download-complete", ({ payload }) => {
        if (disposed || !payload?.modelName) return;
        toast.success(`Model ${payload.modelName} downloaded!`, { description: "Model is now ready to use", duration: 4_000 });
        setPulls((prev) => without(prev, payload.modelName));
      }),
      listen<EventPayloads["ollama-model-download-error"]>("ollama-model-download-error", ({ payload }) => {
        if (disposed || !payload?.modelName) return;
        toast.error(`Download failed: ${payload.modelName}`, { description: payload.error, duration: 6_000 });
        setPulls((prev) => without(prev, payload.modelName));
      }),
    ]).then((results) => {
      for (const result of results) {
        if (result.status === "rejected") {
          console.error("[OllamaDownloadContext] Failed to set up event listeners:", errorText(result.reason));
        } else if (disposed) result.value();
        else unlisteners.push(result.value);
      }
    });
    return () => {
      disposed = true;
      unlisteners.forEach((fn) => fn());
    };
  }, []);

  const isDownloading = useCallback((modelName: string) => pulls.models.has(modelName), [pulls]);
  const getProgress = useCallback((modelName: string) => pulls.progress.get(modelName), [pulls]);
  const value = useMemo<OllamaDownloadContextValue>(
    () => ({ downloadProgress: pulls.progress, downloadingModels: pulls.models, isDownloading, getProgress }),
    [pulls, isDownloading, getProgress],
  );
  return <OllamaDownloadContext.Provider value={value}>{children}</OllamaDownloadContext.Provider>;
}

export function useOllamaDownload(): OllamaDownloadContextValue {
  const value = useContext(OllamaDownloadContext);
  if (!value) throw new Error("useOllamaDownload must be used inside OllamaDownloadProvider");
  return value;
}
