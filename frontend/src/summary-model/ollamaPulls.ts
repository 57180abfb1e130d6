// The panel's view of the Ollama download tracker that the main window mounts around
// every page: which models are being pulled and how far. Until the tracker is mounted
// no pull shows as running.
export interface OllamaPulls {
  downloadingModels: ReadonlySet<string>;
  getProgress: (modelName: string) => number | undefined;
}

const NONE: OllamaPulls = { downloadingModels: new Set(), getProgress: () => undefined };

export function useOllamaPulls(): OllamaPulls {
  return NONE;
}
