// Download entries for the speech model and the built-in summary models, one per model,
// as the progress notices show them.
import type { BuiltinDownloadProgress, ParakeetDownloadProgress } from "@/bridge/records";

export type DownloadStatus = "downloading" | "completed" | "cancelled" | "error";

export interface DownloadEntry {
  modelName: string;
  displayName: string;
  progress: number;
  downloadedMb: number;
  totalMb: number;
  speedMbps: number;
  status: DownloadStatus;
  error?: string;
}

export const SPEECH_MODEL_TOTAL_MB = 670;
const SUMMARY_TOTALS_MB: Readonly<Record<string, number>> = {
  "gemma4:e4b": 4020,
  "gemma4:e2b": 2499,
  "gemma3:4b": 2374,
};
const OTHER_SUMMARY_TOTAL_MB = 1019;

export const SPEECH_DOWNLOAD_NAME = "Transcription Model (Parakeet)";

// How long an entry is kept after it settles.
export const ENTRY_DROP_MS: Readonly<Record<Exclude<DownloadStatus, "downloading">, number>> = {
  completed: 4_000,
  cancelled: 6_000,
  error: 11_000,
};

// How long a settled notice stays on screen.
export const NOTICE_MS: Readonly<Record<Exclude<DownloadStatus, "downloading">, number>> = {
  completed: 3_000,
  cancelled: 5_000,
  error: 10_000,
};

export function summaryModelTotalMb(model: string): number {
  return Object.hasOwn(SUMMARY_TOTALS_MB, model) ? SUMMARY_TOTALS_MB[model] : OTHER_SUMMARY_TOTAL_MB;
}

const hasAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

// A download failure in words the user can act on; the first matching rule wins.
export function readableDownloadError(error: string): string {
  const text = error.toLowerCase();
  if (hasAny(text, ["network", "connection", "timeout", "failed to start download"])) {
    return "Network error - Check your internet connection";
  }
  if (hasAny(text, ["status:", "http"])) return "Server error - Download temporarily unavailable";
  if (hasAny(text, ["disk", "write", "file"])) return "Storage error - Check available disk space";
  if (hasAny(text, ["invalid", "validation"])) return "File validation failed - Please retry download";
  return error;
}

const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

export function speechProgressEntry(event: ParakeetDownloadProgress): DownloadEntry {
  const progress = num(event.progress, 0);
  const status: DownloadStatus =
    event.status === "cancelled" ? "cancelled" : event.status === "completed" || progress >= 100 ? "completed" : "downloading";
  return {
    modelName: event.modelName,
    displayName: SPEECH_DOWNLOAD_NAME,
    progress,
    downloadedMb: num(event.downloaded_mb, 0),
    totalMb: num(event.total_mb, SPEECH_MODEL_TOTAL_MB),
    speedMbps: num(event.speed_mbps, 0),
    status,
  };
}

export function speechCompleteEntry(modelName: string): DownloadEntry {
  return {
    modelName,
    displayName: SPEECH_DOWNLOAD_NAME,
    progress: 100,
    downloadedMb: SPEECH_MODEL_TOTAL_MB,
    totalMb: SPEECH_MODEL_TOTAL_MB,
    speedMbps: 0,
    status: "completed",
  };
}

export function speechErrorEntry(prev: DownloadEntry | undefined, modelName: string, error: string): DownloadEntry {
  return {
    modelName,
    displayName: SPEECH_DOWNLOAD_NAME,
    downloadedMb: prev?.downloadedMb ?? 0,
    totalMb: prev?.totalMb ?? SPEECH_MODEL_TOTAL_MB,
    speedMbps: 0,
    progress: 0,
    status: "error",
    error: readableDownloadError(error || "Download failed"),
  };
}

export function summaryProgressEntry(event: BuiltinDownloadProgress): DownloadEntry {
  const progress = num(event.progress, 0);
  const status: DownloadStatus =
    event.status === "completed" || progress >= 100
      ? "completed"
      : event.status === "cancelled" || event.status === "error"
        ? event.status
        : "downloading";
  const entry: DownloadEntry = {
    modelName: event.model,
    displayName: `Summary Model (${event.model})`,
    progress,
    downloadedMb: num(event.downloaded_mb, 0),
    totalMb: num(event.total_mb, summaryModelTotalMb(event.model)),
    speedMbps: num(event.speed_mbps, 0),
    status,
  };
  if (status === "error") entry.error = readableDownloadError(event.error || "Download failed");
  return entry;
}

// "12.5 / 670.0 MB".
export function downloadSizes(entry: Pick<DownloadEntry, "downloadedMb" | "totalMb">): string {
  return `${entry.downloadedMb.toFixed(1)} / ${entry.totalMb.toFixed(1)} MB`;
}
