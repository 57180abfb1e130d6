// A download card of the onboarding's download step: its state and how the progress
// events move it.
import type { BuiltinDownloadProgress, ParakeetDownloadProgress } from "@/bridge/records";

export type CardStatus = "waiting" | "downloading" | "completed" | "error";

export interface DownloadCardState {
  status: CardStatus;
  progress: number;
  downloadedMb: number;
  totalMb: number;
  speedMbps: number;
  error: string | null;
}

export const SPEECH_TOTAL_MB = 670;
export const SUMMARY_TOTAL_MB = 2_499;

export function initialCard(installed: boolean, totalMb: number): DownloadCardState {
  return installed
    ? { status: "completed", progress: 100, downloadedMb: 0, totalMb, speedMbps: 0, error: null }
    : { status: "waiting", progress: 0, downloadedMb: 0, totalMb, speedMbps: 0, error: null };
}

const numberOr = (value: number | null | undefined, previous: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : previous;

// A speech-model progress event: "completed" ends the card, "cancelled" puts it back to
// waiting, anything else is downloading; a missing value keeps the previous one.
export function applySpeechProgress(card: DownloadCardState, event: ParakeetDownloadProgress): DownloadCardState {
  const status: CardStatus =
    event.status === "completed" ? "completed" : event.status === "cancelled" ? "waiting" : "downloading";
  return {
    ...card,
    status,
    progress: numberOr(event.progress, card.progress),
    downloadedMb: numberOr(event.downloaded_mb, card.downloadedMb),
    totalMb: numberOr(event.total_mb, card.totalMb),
    speedMbps: numberOr(event.speed_mbps, card.speedMbps),
    error: null,
  };
}

// A summary-model progress event: "completed", "error" with its text, else downloading.
export function applySummaryProgress(card: DownloadCardState, event: BuiltinDownloadProgress): DownloadCardState {
  const status: CardStatus = event.status === "completed" ? "completed" : event.status === "error" ? "error" : "downloading";
  return {
    ...card,
    status,
    progress: numberOr(event.progress, card.progress),
    downloadedMb: numberOr(event.downloaded_mb, card.downloadedMb),
    totalMb: numberOr(event.total_mb, card.totalMb),
    speedMbps: numberOr(event.speed_mbps, card.speedMbps),
    error: status === "error" ? (event.error ?? "Download failed") : null,
  };
}

// "12.3 MB / 670.0 MB"
export function sizeLine(card: Pick<DownloadCardState, "downloadedMb" | "totalMb">): string {
  return `${card.downloadedMb.toFixed(1)} MB / ${card.totalMb.toFixed(1)} MB`;
}
