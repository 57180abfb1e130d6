// The panel's view of the Ollama download tracker (`OllamaDownloadContext`) that the
// main window mounts around every page: which models are being pulled and how far.
// Without a tracker above the panel (a panel shown on its own) no pull shows as
// running; the list still refreshes when a pull call returns.
import { useContext } from "react";
import { OllamaDownloadContext } from "@/progress/OllamaDownloadProvider";

export interface OllamaPulls {
  downloadingModels: ReadonlySet<string>;
  getProgress: (modelName: string) => number | undefined;
}

const NONE: OllamaPulls = { downloadingModels: new Set(), getProgress: () => undefined };

export function useOllamaPulls(): OllamaPulls {
  return useContext(OllamaDownloadContext) ?? NONE;
}
