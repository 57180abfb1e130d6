import type { ReactNode } from "react";

// The Ollama download tracker: which models are being pulled and how far, read by the
// summary model settings. For now it only passes its children through.
export function OllamaDownloadProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
