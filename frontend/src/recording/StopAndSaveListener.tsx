import type { ReactNode } from "react";

// Runs the stop-and-save sequence when the back end reports a recording stopped outside
// the recording page ("recording-stop-complete"). For now it only passes its children
// through.
export function StopAndSaveListener({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
