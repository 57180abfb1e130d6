// The panel's view of the Ollama download tracker (`OllamaDownloadContext`) that the
// main window mounts around every page: which models are being pulled and how far.
// Without a tracker above the panel (or before the tracker is built) no pull shows as
// running; the list still refreshes when a pull call returns.
import { type Context, createContext, useContext } from "react";
import * as tracker from "@/progress/OllamaDownloadProvider";

export interface OllamaPulls {
  downloadingModels: ReadonlySet<string>;
  getProgress: (modelName: string) => number | undefined;
}

const NONE: OllamaPulls = { downloadingModels: new Set(), getProgress: () => undefined };
const NO_TRACKER = createContext<OllamaPulls | null>(null);
const TRACKER_EXPORT = "OllamaDownloadContext";
const trackerContext =
  (tracker as unknown as Record<string, Context<OllamaPulls | null> | undefined>)[TRACKER_EXPORT] ?? NO_TRACKER;

export function useOllamaPulls(): OllamaPulls {
  return useContext(trackerContext) ?? NONE;
}
