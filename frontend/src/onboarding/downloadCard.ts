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
  // The last failure shown: a download cancelled after it returns the card to it.
  failure: string | null;
}

export const SPEECH_TOTAL_MB = 670;

export function initialCard(installed: boolean, totalMb: number): DownloadCardState {
  return installed
    ? { status: "completed", progress: 100, downloadedMb: totalMb, totalMb, speedMbps: 0, error: null, failure: null }
    : { status: "waiting", progress: 0, downloadedMb: 0, totalMb, speedMbps: 0, error: null, failure: null };
}

const numberOr = (value: number | null | undefined, previous: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : previous;

// A total of 0 says nothing (the back end sends 0 with its end and failure events): the
// known total stays.
const totalOr = (value: number | null | undefined, previous: number) =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : previous;

type ProgressEvent = Pick<ParakeetDownloadProgress, "progress" | "downloaded_mb" | "total_mb" | "speed_mbps">;

// The card in `status` with the event's figures: a finished card shows its whole size,
// and no count runs past the total.
function withFigures(card: DownloadCardState, status: CardStatus, event: ProgressEvent): DownloadCardState {
  const totalMb = totalOr(event.total_mb, card.totalMb);
  const downloadedMb = status === "completed" ? totalMb : Math.min(numberOr(event.downloaded_mb, card.downloadedMb), totalMb);
  return {
    ...card,
    status,
    progress: status === "completed" ? 100 : numberOr(event.progress, card.progress),
    downloadedMb,
    totalMb,
    speedMbps: status === "completed" ? 0 : numberOr(event.speed_mbps, card.speedMbps),
    error: null,
  };
}

// A cancelled download leaves nothing running: the card goes back to the failure it
// showed before, with its "Try Again", or else to waiting.
export function cancelledCard(card: DownloadCardState): DownloadCardState {
  return card.failure
    ? { ...card, status: "error", progress: 0, speedMbps: 0, error: card.failure }
    : { ...card, status: "waiting", progress: 0, downloadedMb: 0, speedMbps: 0, error: null };
}

export function failedCard(card: DownloadCardState, error: string): DownloadCardState {
  return { ...card, status: "error", speedMbps: 0, error, failure: error };
}

export function completedCard(card: DownloadCardState): DownloadCardState {
  return { ...card, status: "completed", progress: 100, downloadedMb: card.totalMb, speedMbps: 0, error: null, failure: null };
}

// A speech-model progress event: "completed" ends the card, "cancelled" puts it back,
// anything else is downloading; a missing value keeps the previous one.
export function applySpeechProgress(card: DownloadCardState, event: ParakeetDownloadProgress): DownloadCardState {
  if (event.status === "cancelled") return cancelledCard(card);
  if (event.status === "completed") return completedCard(withFigures(card, "completed", event));
  return withFigures(card, "downloading", event);
}

// A summary-model progress event: "completed", "error" with its text, "cancelled" back to
// the earlier state, else downloading.
export function applySummaryProgress(card: DownloadCardState, event: BuiltinDownloadProgress): DownloadCardState {
  if (event.status === "cancelled") return cancelledCard(card);
  if (event.status === "completed") return completedCard(withFigures(card, "completed", event));
  if (event.status === "error") return failedCard(card, event.error ?? "Download failed");
  return withFigures(card, "downloading", event);
}

// "12.3 MB / 670.0 MB"
export function sizeLine(card: Pick<DownloadCardState, "downloadedMb" | "totalMb">): string {
  return `${card.downloadedMb.toFixed(1)} MB / ${card.totalMb.toFixed(1)} MB`;
}
