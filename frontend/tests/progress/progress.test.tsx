// The post-recording progress record and panel, the download notices and the Ollama
// download tracker, driven by events from a fake bridge.
import { act, render, screen, waitFor } from "@testing-library/react";
import { useContext } from "react";
import { Toaster } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readableDownloadError, summaryProgressEntry } from "@/progress/downloads";
import { OllamaDownloadContext, OllamaDownloadProvider } from "@/progress/OllamaDownloadProvider";
import {
  clearPostRecordingProgress,
  getPostRecordingProgress,
  mergeProgress,
  updatePostRecordingProgress,
} from "@/progress/postRecordingProgress";
import { BackgroundProgress, PostRecordingProgressTracker, shutdownUpdate } from "@/progress/PostRecordingProgressTracker";
import { type FakeTransport, useFakeTransport } from "../support/fakeTransport";

afterEach(() => {
  clearPostRecordingProgress();
  vi.useRealTimers();
});

describe("the progress record's merge rules", () => {
  const base = { phase: "transcribing", message: "m", progress: 40, meetingId: "x", startedAt: 5 } as const;
  it.each([
    ["a new record takes the defaults", null, {}, { phase: "stopping", message: "Processing recording...", progress: null, meetingId: null, startedAt: 99 }],
    ["an absent progress keeps the previous one", base, { message: "n" }, { ...base, message: "n" }],
    ["a present empty progress clears it", base, { progress: "" }, { ...base, progress: null }],
    ["a not-a-number progress clears it", base, { progress: "abc" }, { ...base, progress: null }],
    ["a progress above 100 is clamped", base, { progress: 130 }, { ...base, progress: 100 }],
    ["a negative progress is clamped", base, { progress: -3 }, { ...base, progress: 0 }],
    ["a numeric text counts", base, { progress: "55" }, { ...base, progress: 55 }],
    ["phase, message and meeting id fall back to the previous", base, { phase: null, message: "", meetingId: null }, base],
  ])("%s", (_name, prev, update, expected) => {
    expect(mergeProgress(prev, update as never, 99)).toEqual(expected);
  });

  it.each([
    [{ stage: "unloading_model", progress: 70, message: "Unloading" }, { phase: "stopping", progress: 70, message: "Unloading" }],
    [{ stage: "finalizing", progress: 90 }, { phase: "saving", progress: 90, message: "Ending recording..." }],
    [{ stage: "complete", progress: 100, message: "Done" }, { phase: "saving", progress: 100, message: "Done" }],
    [null, { phase: "stopping", progress: null, message: "Ending recording..." }],
  ])("shutdown %j maps to %j", (payload, expected) => {
    expect(shutdownUpdate(payload as never)).toEqual(expected);
  });
});

function panel(): FakeTransport {
  const fake = useFakeTransport();
  render(
    <PostRecordingProgressTracker>
      <BackgroundProgress />
    </PostRecordingProgressTracker>,
  );
  return fake;
}

const panelText = () => document.querySelector("[data-progress-panel]")?.textContent ?? null;

describe("the post-recording progress panel", () => {
  it("follows a stop through saving and transcription, then goes 3 s after completion", async () => {
    const fake = panel();
    await act(async () => {});
    vi.useFakeTimers();
    act(() => fake.send("recording-shutdown-progress", { stage: "unloading_model", message: "Unloading model", progress: 70 }));
    expect(document.querySelector("[data-progress-panel]")?.getAttribute("data-progress-panel")).toBe("stopping");
    expect(panelText()).toContain("70%");
    act(() => fake.send("recording-stopped", { message: "stopped" }));
    expect(panelText()).toContain("Saving meeting...");
    expect(document.querySelector("[data-progress-percent]")).toBeNull();
    act(() => fake.send("retranscription-progress", { meeting_id: "m1", stage: "transcribing", progress_percentage: 42.4 }));
    expect(panelText()).toContain("Transcribing with Parakeet...");
    expect(panelText()).toContain("42%");
    expect(panelText()).toContain("The meeting will open automatically when transcription is ready.");
    act(() => fake.send("retranscription-complete", { meeting_id: "m1", segments_count: 3 }));
    expect(panelText()).toContain("Transcription complete. Opening meeting...");
    expect(panelText()).toContain("100%");
    expect(getPostRecordingProgress()?.meetingId).toBe("m1");
    act(() => vi.advanceTimersByTime(2_999));
    expect(panelText()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(panelText()).toBeNull();
  });

  it("stays when a new event comes within the 3 s after completion", async () => {
    const fake = panel();
    await act(async () => {});
    vi.useFakeTimers();
    act(() => fake.send("retranscription-complete", { meeting_id: "m1" }));
    act(() => vi.advanceTimersByTime(2_000));
    act(() => fake.send("retranscription-progress", { meeting_id: "m2", progress_percentage: 10, message: "Again" }));
    act(() => vi.advanceTimersByTime(10_000));
    expect(panelText()).toContain("Again");
    expect(getPostRecordingProgress()?.startedAt).toBeTypeOf("number");
  });

  it("shows an error without the reassurance, keeps its progress, and goes after 10 s", async () => {
    const fake = panel();
    await act(async () => {});
    vi.useFakeTimers();
    act(() => fake.send("retranscription-progress", { meeting_id: "m1", progress_percentage: 30 }));
    act(() => fake.send("retranscription-error", { meeting_id: "m1", error: "Model missing" }));
    expect(panelText()).toContain("Model missing");
    expect(panelText()).toContain("30%");
    expect(panelText()).not.toContain("open automatically");
    act(() => vi.advanceTimersByTime(9_999));
    expect(panelText()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(panelText()).toBeNull();
  });

  it("goes at once when cleared, with no pending hide left to fire later", async () => {
    const fake = panel();
    await act(async () => {});
    vi.useFakeTimers();
    act(() => fake.send("recording-stop-complete", true));
    expect(panelText()).toContain("Preparing transcription...");
    act(() => clearPostRecordingProgress());
    expect(panelText()).toBeNull();
    act(() => fake.send("retranscription-complete", { meeting_id: "m1" }));
    act(() => clearPostRecordingProgress());
    act(() => updatePostRecordingProgress({ message: "next run" }));
    act(() => vi.advanceTimersByTime(5_000));
    expect(panelText()).toContain("next run");
  });
});

describe("download notices", () => {
  it.each([
    ["HTTP status: 503 Service Unavailable", "Server error - Download temporarily unavailable"],
    ["Connection refused (os error 111)", "Network error - Check your internet connection"],
    ["request timeout", "Network error - Check your internet connection"],
    ["Failed to start download", "Network error - Check your internet connection"],
    ["failed to write to disk: no space left", "Storage error - Check available disk space"],
    ["network error while writing file", "Network error - Check your internet connection"],
    ["Invalid checksum", "File validation failed - Please retry download"],
    ["Something odd", "Something odd"],
    // A refusal that says what to do passes as it is.
    [
      "The published digest of Gemma 3 1B (Fast) is not yet known, so no copy of it can be verified. Choose another model.",
      "The published digest of Gemma 3 1B (Fast) is not yet known, so no copy of it can be verified. Choose another model.",
    ],
    // The back end's texts for a connection that cannot be made.
    ["Failed to download Parakeet model: Model download failed: No network connection to the download server could be made.", "Network error - Check your internet connection"],
    ["Model download failed: The download server could not be found on the network.", "Network error - Check your internet connection"],
    ["Model download failed: The network connection to the download server timed out.", "Network error - Check your internet connection"],
  ])("%s reads %s", (raw, readable) => {
    expect(readableDownloadError(raw)).toBe(readable);
  });

  it.each([
    ["gemma3:4b", 2374],
    ["gemma4:e2b", 2499],
    ["gemma4:e4b", 4020],
    ["llama-other", 1019],
  ])("a summary download of %s without a total counts %s MB", (model, total) => {
    expect(summaryProgressEntry({ model, progress: 5 }).totalMb).toBe(total);
  });

  function notices() {
    const fake = useFakeTransport();
    render(
      <>
        <BackgroundProgress />
        <Toaster />
      </>,
    );
    return fake;
  }
  const noticeOf = (model: string) => document.querySelectorAll(`[data-download-notice="${model}"]`);

  it("shows one notice per model, updated in place, with sizes, speed and percent", async () => {
    const fake = notices();
    await act(async () => {});
    act(() => fake.send("parakeet-model-download-progress", { modelName: "v3", progress: 10, downloaded_mb: 67, total_mb: 670, speed_mbps: 12.34 }));
    await waitFor(() => expect(noticeOf("v3")).toHaveLength(1));
    act(() => fake.send("parakeet-model-download-progress", { modelName: "v3", progress: 50.6, downloaded_mb: 335, total_mb: 670, speed_mbps: 0 }));
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma3:4b", progress: 1, downloaded_mb: 20 }));
    await waitFor(() => expect(noticeOf("v3")[0]?.textContent).toContain("51%"));
    expect(noticeOf("v3")).toHaveLength(1);
    const speech = noticeOf("v3")[0].textContent ?? "";
    expect(speech).toContain("Transcription Model (Parakeet)");
    expect(speech).toContain("335.0 / 670.0 MB");
    expect(speech).not.toContain("MB/s");
    await waitFor(() => expect(noticeOf("gemma3:4b")[0]?.textContent).toContain("20.0 / 2374.0 MB"));
    expect(noticeOf("gemma3:4b")[0].textContent).toContain("Summary Model (gemma3:4b)");
  });

  it("turns a notice into its outcome: complete, readable error, cancelled", async () => {
    const fake = notices();
    await act(async () => {});
    act(() => fake.send("parakeet-model-download-progress", { modelName: "v3", progress: 10 }));
    act(() => fake.send("parakeet-model-download-error", { modelName: "v3", error: "HTTP status: 503" }));
    await waitFor(() => expect(noticeOf("v3")[0]?.getAttribute("data-status")).toBe("error"));
    expect(noticeOf("v3")[0].textContent).toContain("Server error - Download temporarily unavailable");
    act(() => fake.send("parakeet-model-download-complete", { modelName: "v2" }));
    await waitFor(() => expect(noticeOf("v2")[0]?.textContent).toContain("Download complete"));
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma4:e2b", progress: 0, status: "cancelled" }));
    await waitFor(() => expect(noticeOf("gemma4:e2b")[0]?.textContent).toContain("Download cancelled"));
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma4:e4b", progress: 3, status: "error", error: "disk full" }));
    await waitFor(() => expect(noticeOf("gemma4:e4b")[0]?.textContent).toContain("Storage error - Check available disk space"));
  });
});

describe("the Ollama download tracker", () => {
  it("tracks pulls and announces their end", async () => {
    const fake = useFakeTransport();
    let seen: { models: string[]; progress: number | undefined; downloading: boolean } | null = null;
    function Reader() {
      const value = useContext(OllamaDownloadContext);
      seen = value && {
        models: [...value.downloadingModels],
        progress: value.getProgress("llama3.2"),
        downloading: value.isDownloading("llama3.2"),
      };
      return null;
    }
    render(
      <OllamaDownloadProvider>
        <Reader />
        <Toaster />
      </OllamaDownloadProvider>,
    );
    await act(async () => {});
    act(() => fake.send("ollama-model-download-progress", { modelName: "llama3.2", progress: 37 }));
    act(() => fake.send("ollama-model-download-progress", { modelName: "qwen", progress: 5 }));
    expect(seen).toEqual({ models: ["llama3.2", "qwen"], progress: 37, downloading: true });
    act(() => fake.send("ollama-model-download-complete", { modelName: "llama3.2" }));
    expect(seen).toEqual({ models: ["qwen"], progress: undefined, downloading: false });
    await screen.findByText("Model llama3.2 downloaded!");
    screen.getByText("Model is now ready to use");
    act(() => fake.send("ollama-model-download-error", { modelName: "qwen", error: "pull refused" }));
    await screen.findByText("Download failed: qwen");
    screen.getByText("pull refused");
    expect(seen).toEqual({ models: [], progress: undefined, downloading: false });
  });
});
