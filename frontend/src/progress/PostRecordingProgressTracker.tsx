import type { ReactNode } from "react";

// Follows the stop, save and retranscription events into the post-recording progress
// record. For now it only passes its children through.
export function PostRecordingProgressTracker({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

// The panel at the bottom of the window while a recording is saved and transcribed, and
// the download notices at the top right. Nothing is shown yet.
export function BackgroundProgress() {
  return null;
}
