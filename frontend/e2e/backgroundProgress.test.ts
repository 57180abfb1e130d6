// The progress panel and the download notices on a real test host, fed with events the
// host sends to the main window; the page's clock is held and driven by the test.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type WatchedPage, screenshot } from "./support/browser";
import { pauseClockSoon } from "./support/clock";
import { eventStreamListening, eventsHandled, watchEventStream } from "./support/events";
import { type Session, startSession } from "./support/session";

let session: Session;
let current: WatchedPage;

// Every event the tests send.
const EVENTS = [
  "parakeet-model-download-progress",
  "parakeet-model-download-complete",
  "builtin-ai-download-progress",
  "ollama-model-download-progress",
  "ollama-model-download-complete",
  "ollama-model-download-error",
  "recording-shutdown-progress",
  "retranscription-progress",
  "retranscription-complete",
];

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/", { colorScheme: "light" });
  await watchEventStream(current.page);
  await current.page.clock.install();
  await current.page.reload();
  await current.page.getByRole("navigation", { name: "Main" }).waitFor();
  await eventStreamListening(current.page, EVENTS);
  // The notices and the panel go after their own times: the clock stands still until the
  // test moves it, however long the test's steps take.
  await pauseClockSoon(current.page);
});

afterAll(async () => {
  await session?.stop();
});

// Sends an event to the main window and, once the page has handled it, lets the page's
// next timer turn through: a notice is drawn on that turn.
async function send(event: string, payload: unknown): Promise<void> {
  const before = await eventsHandled(current.page, event);
  await session.invoke("testhost_emit_event", { event, payload, window: "main" });
  await expect.poll(() => eventsHandled(current.page, event)).toBeGreaterThan(before);
  await current.page.clock.runFor(1);
}
const notice = (model: string) => current.page.locator(`[data-download-notice="${model}"]`);
const panel = () => current.page.locator("[data-progress-panel]");

describe("download notices", () => {
  it("keep one notice per model and let each go after its own time", async () => {
    const { page } = current;
    for (const progress of [5, 25, 50]) {
      await send("parakeet-model-download-progress", { modelName: "parakeet-tdt-0.6b-v3-int8", progress, downloaded_mb: progress * 6.7, total_mb: 670, speed_mbps: 8.25 });
    }
    await send("builtin-ai-download-progress", { model: "gemma3:4b", progress: 2, downloaded_mb: 47.5, status: "downloading" });
    await expect.poll(() => notice("parakeet-tdt-0.6b-v3-int8").textContent()).toContain("50%");
    expect(await notice("parakeet-tdt-0.6b-v3-int8").count()).toBe(1);
    expect(await notice("parakeet-tdt-0.6b-v3-int8").textContent()).toContain("335.0 / 670.0 MB");
    expect(await notice("parakeet-tdt-0.6b-v3-int8").textContent()).toContain("8.3 MB/s");
    await notice("gemma3:4b").getByText("47.5 / 2374.0 MB").waitFor();
    await screenshot(page, "51-download-notices");

    await send("parakeet-model-download-complete", { modelName: "parakeet-tdt-0.6b-v3-int8" });
    await send("builtin-ai-download-progress", { model: "gemma3:4b", progress: 2, status: "error", error: "HTTP status: 503" });
    await notice("parakeet-tdt-0.6b-v3-int8").getByText("Download complete").waitFor();
    await notice("gemma3:4b").getByText("Server error - Download temporarily unavailable").waitFor();
    await page.clock.runFor(4_000);
    await expect.poll(() => notice("parakeet-tdt-0.6b-v3-int8").count()).toBe(0);
    expect(await notice("gemma3:4b").count()).toBe(1);
    await page.clock.runFor(7_000);
    await expect.poll(() => notice("gemma3:4b").count()).toBe(0);
    expect(current.problems).toEqual([]);
  });

  it("announce an Ollama pull completing and one failing", async () => {
    const { page } = current;
    await send("ollama-model-download-progress", { modelName: "llama3.2:latest", progress: 40 });
    await send("ollama-model-download-complete", { modelName: "llama3.2:latest" });
    await page.locator("[data-sonner-toast]", { hasText: "Model llama3.2:latest downloaded!" }).getByText("Model is now ready to use").waitFor();
    await send("ollama-model-download-error", { modelName: "qwen3:8b", error: "pull model manifest: file does not exist" });
    await page.locator("[data-sonner-toast]", { hasText: "Download failed: qwen3:8b" }).getByText("pull model manifest: file does not exist").waitFor();
    await page.clock.runFor(7_000);
    await expect.poll(() => page.locator("[data-sonner-toast]", { hasText: /downloaded!|Download failed/ }).count()).toBe(0);
  });
});

describe("the post-recording progress panel", () => {
  it("shows stopping at 70 %, saving, then completion, and goes 3 s later", async () => {
    const { page } = current;
    await send("recording-shutdown-progress", { stage: "unloading_model", message: "Unloading the speech model", progress: 70 });
    await expect.poll(() => panel().getAttribute("data-progress-panel")).toBe("stopping");
    await panel().getByText("70%").waitFor();
    await send("recording-shutdown-progress", { stage: "finalizing", message: "Finalizing recording", progress: 90 });
    await expect.poll(() => panel().getAttribute("data-progress-panel")).toBe("saving");
    await send("retranscription-progress", { meeting_id: "m1", stage: "transcribing", progress_percentage: 55, message: "Transcribing chunk 3 of 6" });
    await panel().getByText("Transcribing chunk 3 of 6").waitFor();
    await screenshot(page, "51-progress-panel");
    await send("retranscription-complete", { meeting_id: "m1", segments_count: 4 });
    await panel().getByText("Transcription complete. Opening meeting...").waitFor();
    await panel().getByText("100%").waitFor();
    await page.clock.runFor(2_000);
    expect(await panel().count()).toBe(1);
    await page.clock.runFor(1_100);
    await expect.poll(() => panel().count()).toBe(0);
    expect(current.problems).toEqual([]);
  });
});
