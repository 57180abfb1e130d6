// The downloads step of onboarding against the real speech-model commands, on the
// stand-in manifest whose addresses lie on a closed loopback port: with the stand-ins
// installed nothing downloads and the speech card is complete; a closed file dialog
// changes nothing; without them the download fails, and "Try Again" twice within two
// seconds sends one retry.
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { installSpeechStandins, standinsDir, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { pauseClockSoon } from "./support/clock";
import { onboardingAt } from "./support/onboarding";
import { type Session, startSession } from "./support/session";

let session: Session | null = null;
let scratch = "";

afterEach(async () => {
  await session?.stop();
  session = null;
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// A host whose stored onboarding stands at the downloads, with or without the speech
// model installed; the page opens there with its timers under the test's control.
async function openAtDownloads(installed: boolean): Promise<WatchedPage> {
  scratch = await mkdtemp(join(tmpdir(), "velmora-onboarding-downloads-"));
  session = await startSession({
    args: ["--manifest", await writeStandinManifest(scratch)],
    prepare: installed ? (dataDir) => installSpeechStandins(dataDir) : undefined,
  });
  await session.invoke("save_onboarding_status_cmd", onboardingAt(3));
  const watched = await session.open("/", { colorScheme: "light" });
  await watched.page.clock.install();
  await watched.page.reload();
  await watched.page.getByRole("heading", { name: "Getting things ready" }).waitFor();
  await pauseClockSoon(watched.page);
  return watched;
}

const speechCard = (watched: WatchedPage) => watched.page.locator('[data-card="Transcription Engine"]');
const summaryCard = (watched: WatchedPage) => watched.page.locator('[data-card="Summary Engine"]');
// "12.3 MB / 670.0 MB" of a card, or null while it shows none.
const sizes = async (card: ReturnType<typeof speechCard>) => {
  const text = await card.innerText();
  return /(\d+\.\d) MB \/ (\d+\.\d) MB/.exec(text)?.slice(1).map(Number) ?? null;
};

describe("the downloads step", () => {
  it("starts no speech download when the model is installed", async () => {
    const watched = await openAtDownloads(true);
    await watched.page.locator('[data-card="Transcription Engine"][data-status="completed"]').waitFor();
    expect(await speechCard(watched).locator("[data-percent]").innerText()).toBe("100%");
    await watched.page.getByRole("button", { name: "Continue" }).waitFor();
    expect(watched.commands).not.toContain("parakeet_download_model");
    expect(watched.problems).toEqual([]);
  });

  it("changes nothing when the file dialog is closed", async () => {
    const watched = await openAtDownloads(false);
    const { page } = watched;
    // The download against the closed port has failed: the card shows it, and the
    // closed dialog must leave it so.
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await session!.invoke("testhost_queue_file_dialog_answer", {});
    await page.getByRole("button", { name: "No internet? Install from files" }).click();
    await page.getByRole("button", { name: "Choose model files" }).click();
    await expect.poll(() => watched.commands.includes("parakeet_has_available_models")).toBe(true);
    await page.getByRole("button", { name: "Choose model files" }).waitFor();
    expect(await speechCard(watched).getAttribute("data-status")).toBe("error");
    expect(watched.commands).not.toContain("parakeet_cancel_download");
    // The card keeps its own failure box; the step's error line stays empty.
    expect(await page.getByRole("alert").filter({ hasNotText: "Download Error" }).count()).toBe(0);
    expect(watched.problems).toEqual([]);
  });

  it("fails the download against the closed port; Try Again twice within 2 s retries once", async () => {
    const watched = await openAtDownloads(false);
    const { page } = watched;
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await speechCard(watched).getByText("Failed", { exact: true }).waitFor();
    await speechCard(watched).getByText("Download Error").waitFor();
    const retries = () => watched.commands.filter((c) => c === "parakeet_retry_download").length;
    await speechCard(watched).getByRole("button", { name: "Try Again" }).click();
    await expect.poll(retries).toBe(1);
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await speechCard(watched).getByRole("button", { name: "Try Again" }).click();
    await page.clock.runFor(1_500);
    expect(retries()).toBe(1);
    await page.clock.runFor(600);
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await speechCard(watched).getByRole("button", { name: "Try Again" }).click();
    await expect.poll(retries).toBe(2);
  });

  it("names the network when the download server refuses the connection", async () => {
    const watched = await openAtDownloads(false);
    const { page } = watched;
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await speechCard(watched).getByText(/No network connection to the download server could be made/).waitFor();
    // The notices appear on the page's next timer turn, which the held clock has to let
    // through (well short of the notice's own 10 s).
    await page.clock.runFor(100);
    const notice = page.locator('[data-download-notice="parakeet-tdt-0.6b-v3-int8"][data-status="error"]');
    await notice.getByText("Network error - Check your internet connection", { exact: true }).waitFor();
    expect(watched.problems).toEqual([]);
  });

  it("counts the summary card towards the recommended model's size, and keeps it at the end", async () => {
    const watched = await openAtDownloads(false);
    const { page } = watched;
    const recommended = ((await session!.invoke("builtin_ai_get_recommended_model")) as { recommended_model: string }).recommended_model;
    const info = (await session!.invoke("builtin_ai_get_model_info", { modelName: recommended })) as { size_mb: number };
    // The summary download starts 3 s after the step opened: the clock holds it, so the
    // card shows its download about to start, under the model's size text.
    await summaryCard(watched).getByText(`~${(info.size_mb / 1024).toFixed(1)} GB`).waitFor();
    await expect.poll(() => sizes(summaryCard(watched))).toEqual([0, info.size_mb]);
    // The back end ends a download with figures of 0 (and fails one likewise).
    await session!.invoke("testhost_emit_event", {
      event: "builtin-ai-download-progress",
      payload: { model: recommended, progress: 100, downloaded_mb: 0, total_mb: 0, speed_mbps: 0, status: "completed" },
    });
    await page.locator('[data-card="Summary Engine"][data-status="completed"]').waitFor();
    expect(await sizes(summaryCard(watched))).toEqual([info.size_mb, info.size_mb]);
    expect(await summaryCard(watched).locator("[data-percent]").innerText()).toBe("100%");
    expect(watched.problems).toEqual([]);
  });

  it("after both downloads failed: offers the retry, and a closed summary file choice leaves the summary card failed", async () => {
    const watched = await openAtDownloads(false);
    const { page } = watched;
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await page.clock.runFor(3_500);
    await page.locator('[data-card="Summary Engine"][data-status="error"]').waitFor();
    // Nothing is on its way: the main button says what can be done, beside the other ways on.
    expect(await page.getByRole("button", { name: "Waiting for the Transcription Engine" }).count()).toBe(0);
    const main = page.getByRole("button", { name: "Retry the download" });
    expect(await main.isEnabled()).toBe(true);
    expect(await main.innerText()).toBe("Retry the download");
    await screenshot(page, "67-onboarding-downloads-failed");

    // Speech files chosen, the summary file choice closed.
    const good = join(standinsDir(), "good");
    await session!.invoke("testhost_queue_file_dialog_answer", { paths: (await readdir(good)).map((name) => join(good, name)) });
    await session!.invoke("testhost_queue_file_dialog_answer", {});
    await page.getByRole("button", { name: "No internet? Install from files" }).click();
    await page.getByRole("button", { name: "Choose model files" }).click();
    await page.locator('[data-card="Transcription Engine"][data-status="completed"]').waitFor({ timeout: scaled(20_000) });
    await expect.poll(() => watched.commands.filter((c) => c === "builtin_ai_import_model_file").length).toBe(1);
    await page.getByRole("button", { name: "Choose model files" }).waitFor();
    // The cancel before the file choice put the summary card back to its failure, with
    // "Try Again"; nothing downloads, so nothing says it goes on.
    await expect.poll(() => summaryCard(watched).getAttribute("data-status")).toBe("error");
    await summaryCard(watched).getByRole("button", { name: "Try Again" }).waitFor();
    expect(await summaryCard(watched).locator('[aria-label="Downloading"]').count()).toBe(0);
    expect(await page.locator("[data-background-note]").count()).toBe(0);
    await screenshot(page, "67-onboarding-downloads-after-files");

    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Grant Permissions" }).waitFor();
    // A notice would appear on the next timer turn.
    await page.clock.runFor(100);
    expect(await page.getByText("Downloads will continue in the background").count()).toBe(0);
    expect(watched.problems).toEqual([]);
  });
});
