// The post-recording progress record: what the panel at the bottom of the main window
// shows while a recording is stopped, saved and transcribed. One record for the page,
// kept outside React so that any part of the page (the stop-and-save sequence among
// them, whichever provider it sits in) can update or clear it.
import { useSyncExternalStore } from "react";

export type ProgressPhase = "stopping" | "saving" | "transcribing" | "complete" | "error";

export interface PostRecordingProgress {
  phase: ProgressPhase;
  message: string;
  // 0 to 100, or null when the work gives no percentage.
  progress: number | null;
  meetingId: string | null;
  // When the record was first created (milliseconds since the epoch).
  startedAt: number;
}

// An update merges into the record. A `progress` key that is present replaces the
// progress (null, empty or not a number clears it); an absent key keeps it.
export interface ProgressUpdate {
  phase?: ProgressPhase | null;
  message?: string | null;
  progress?: number | string | null;
  meetingId?: string | null;
}

export const DEFAULT_PROGRESS_MESSAGE = "Processing recording...";

function progressValue(value: unknown): number | null {
  if (value === null || value === undefined || value === "") return null;
  const n = typeof value === "number" ? value : Number(value);
  if (Number.isNaN(n)) return null;
  return Math.min(100, Math.max(0, n));
}

export function mergeProgress(
  prev: PostRecordingProgress | null,
  update: ProgressUpdate,
  now: number,
): PostRecordingProgress {
  return {
    phase: update.phase || prev?.phase || "stopping",
    message: update.message || prev?.message || DEFAULT_PROGRESS_MESSAGE,
    progress: "progress" in update ? progressValue(update.progress) : (prev?.progress ?? null),
    meetingId: update.meetingId || prev?.meetingId || null,
    startedAt: prev?.startedAt ?? now,
  };
}

let record: PostRecordingProgress | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<() => void>();

function set(next: PostRecordingProgress | null): void {
  record = next;
  listeners.forEach((listener) => listener());
}

function cancelHide(): void {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
}

export function getPostRecordingProgress(): PostRecordingProgress | null {
  return record;
}

// Merges `update` into the record (creating it when there is none) and cancels a
// pending hide.
export function updatePostRecordingProgress(update: ProgressUpdate): void {
  cancelHide();
  set(mergeProgress(record, update, Date.now()));
}

// Clears the record `delayMs` from now unless another update comes first.
export function clearPostRecordingProgressAfter(delayMs: number): void {
  cancelHide();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    set(null);
  }, delayMs);
}

// Clears the record now, with any pending hide: the panel goes away. Called when a stop
// ends without a transcription after it, so the panel does not stay until a reload.
export function clearPostRecordingProgress(): void {
  cancelHide();
  if (record !== null) set(null);
}

export function subscribePostRecordingProgress(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// The record, re-rendering the caller on every change.
export function usePostRecordingProgress(): PostRecordingProgress | null {
  return useSyncExternalStore(subscribePostRecordingProgress, getPostRecordingProgress, getPostRecordingProgress);
}
