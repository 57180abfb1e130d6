import type { ReactNode } from "react";

// The live transcript buffer of the main window: the lines of the recording in progress,
// shared by the recording page and the stop-and-save sequence. For now it only passes
// its children through.
export function TranscriptProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
