// How the download step's cards follow the progress events: a cancel puts a card back to
// what it showed before its download, and figures of 0 (the back end's end and failure
// events carry them) never replace a known size.
import { describe, expect, it } from "vitest";
import {
  type DownloadCardState,
  applySpeechProgress,
  applySummaryProgress,
  initialCard,
  sizeLine,
} from "@/onboarding/downloadCard";

const downloading = (over: Partial<DownloadCardState> = {}): DownloadCardState => ({
  ...initialCard(false, 4020),
  status: "downloading",
  progress: 40,
  downloadedMb: 1608,
  speedMbps: 12,
  ...over,
});

describe("the summary card", () => {
  const cases: [string, DownloadCardState, Parameters<typeof applySummaryProgress>[1], Partial<DownloadCardState>, string][] = [
    [
      "a download ends with figures of 0",
      downloading(),
      { model: "gemma4:e4b", progress: 100, downloaded_mb: 0, total_mb: 0, speed_mbps: 0, status: "completed" },
      { status: "completed", progress: 100 },
      "4020.0 MB / 4020.0 MB",
    ],
    [
      "a failure with figures of 0 keeps the size for the next try",
      downloading(),
      { model: "gemma4:e4b", progress: 0, downloaded_mb: 0, total_mb: 0, speed_mbps: 0, status: "error", error: "boom" },
      { status: "error", error: "boom", failure: "boom" },
      "1608.0 MB / 4020.0 MB",
    ],
    [
      "a cancel after a failure returns to the failure",
      downloading({ failure: "Model download failed: No network connection to the download server could be made." }),
      { model: "gemma4:e4b", progress: 0, status: "cancelled" },
      { status: "error", error: "Model download failed: No network connection to the download server could be made.", progress: 0 },
      "1608.0 MB / 4020.0 MB",
    ],
    [
      "a cancel of a first download returns to waiting",
      downloading(),
      { model: "gemma4:e4b", progress: 0, status: "cancelled" },
      { status: "waiting", error: null, progress: 0 },
      "0.0 MB / 4020.0 MB",
    ],
    [
      "a download's own total counts",
      downloading(),
      { model: "gemma4:e4b", progress: 50, downloaded_mb: 1900, total_mb: 3833.9, speed_mbps: 8, status: "downloading" },
      { status: "downloading", progress: 50, speedMbps: 8 },
      "1900.0 MB / 3833.9 MB",
    ],
  ];
  it.each(cases)("%s", (_name, card, event, expected, sizes) => {
    const next = applySummaryProgress(card, event);
    expect(next).toMatchObject(expected);
    expect(sizeLine(next)).toBe(sizes);
  });
});

describe("the speech card", () => {
  it("returns to its failure on a cancel, and ends at its whole size", () => {
    const failed = { ...initialCard(false, 670), status: "error" as const, error: "no network", failure: "no network" };
    const retrying = applySpeechProgress(failed, { modelName: "m", progress: 10, downloaded_mb: 67, total_mb: 640.2, status: "downloading" });
    expect(retrying).toMatchObject({ status: "downloading", error: null, totalMb: 640.2 });
    expect(applySpeechProgress(retrying, { modelName: "m", progress: 0, status: "cancelled" })).toMatchObject({ status: "error", error: "no network" });
    const done = applySpeechProgress(retrying, { modelName: "m", progress: 100, status: "completed" });
    expect(sizeLine(done)).toBe("640.2 MB / 640.2 MB");
    expect(done).toMatchObject({ failure: null, progress: 100 });
  });
});
