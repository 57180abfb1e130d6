// Retranscribing a stored meeting on a real test host with the stand-in speech model: the
// dialog sends the Parakeet request without a language, shows the run's progress, and the
// page reads the new segments once the count is announced.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installSpeechStandins, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

const run = promisify(execFile);
const RUN = { timeout: scaled(60_000) };

let session: Session;
let current: WatchedPage;
let scratch: string;
let meetingId = "";
// The arguments of every start_retranscription_command the page sent.
const starts: Record<string, unknown>[] = [];

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-retranscribe-"));
  session = await startSession({
    args: ["--manifest", await writeStandinManifest(scratch)],
    prepare: (dataDir) => installSpeechStandins(dataDir),
  });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  // A spoken phrase, stored as recordings are (AAC in MP4) in the meeting's folder, which
  // lies in the recordings folder as every meeting's does.
  const folder = join(session.host.dataDir, "Music", "Velmora Recordings", "review");
  await mkdir(folder, { recursive: true });
  const spoken = join(scratch, "spoken.wav");
  await run("espeak-ng", ["-w", spoken, "Good morning everyone. Let us review the launch plan. The release is due on Friday."]);
  await run("ffmpeg", ["-v", "error", "-y", "-i", spoken, "-ac", "1", "-ar", "16000", "-c:a", "aac", join(folder, "audio.mp4")]);
  const saved = (await session.invoke("api_save_transcript", {
    meetingTitle: "Launch review",
    transcripts: [{ id: "old", text: "Words from the first pass", timestamp: new Date().toISOString(), audio_start_time: 0, audio_end_time: 2, duration: 2 }],
    folderPath: folder,
  })) as { meeting_id: string };
  meetingId = saved.meeting_id;
  current = await session.open(`/meeting-details?id=${encodeURIComponent(meetingId)}`, { colorScheme: "light" });
  current.page.on("request", (request) => {
    if (new URL(request.url()).pathname !== "/invoke") return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    if (cmd === "start_retranscription_command") starts.push(args);
  });
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// Keeps every stage the dialog shows and every notice, however briefly.
async function watch(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen = { stages: [] as string[], notices: [] as string[] };
    (window as unknown as { __seen: typeof seen }).__seen = seen;
    new MutationObserver(() => {
      const stage = document.querySelector("[data-retranscribe-stage]")?.textContent;
      if (stage && seen.stages.at(-1) !== stage) seen.stages.push(stage);
      for (const toast of document.querySelectorAll("[data-sonner-toast]")) {
        const text = toast.textContent ?? "";
        if (!seen.notices.includes(text)) seen.notices.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const seen = (page: Page) => page.evaluate(() => (window as unknown as { __seen: { stages: string[]; notices: string[] } }).__seen);

describe("retranscribing a meeting", () => {
  it("runs with the stand-in model, shows its progress, and reloads the new segments", async () => {
    const { page } = current;
    await page.getByText("Words from the first pass").waitFor();
    await page.getByRole("button", { name: "Retranscribe to enhance your recorded audio" }).click();
    const dialog = page.getByRole("dialog", { name: "Retranscribe Meeting" });
    await dialog.getByText("Language selection isn't supported for Parakeet. It always uses automatic detection.").waitFor();
    await dialog.getByRole("combobox", { name: "Model" }).getByText("MB)", { exact: false }).waitFor();
    await screenshot(page, "54-retranscribe-form");
    await watch(page);
    await dialog.getByRole("button", { name: "Start Retranscription" }).click();

    const notice = /^Retranscription complete! (\d+) segments created\.$/;
    await expect.poll(async () => (await seen(page)).notices.some((text) => notice.test(text)), RUN).toBe(true);
    const count = Number((await seen(page)).notices.find((text) => notice.test(text))!.match(notice)![1]);
    expect(count).toBeGreaterThan(0);
    expect((await seen(page)).stages.length).toBeGreaterThan(0);
    expect(starts).toEqual([expect.objectContaining({ meetingId, language: null, provider: "parakeet", model: "parakeet-tdt-0.6b-v3-int8" })]);

    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    const segments = count === 1 ? "· 1 segment" : `· ${count} segments`;
    await page.locator("[data-transcript-panel]").getByText(segments, { exact: true }).waitFor();
    expect(await page.getByText("Words from the first pass").count()).toBe(0);
    const stored = (await session.invoke("api_get_meeting_transcripts", { meetingId, limit: 100, offset: 0 })) as {
      transcripts: { text: string }[];
    };
    expect(stored.transcripts).toHaveLength(count);
    await page.locator("[data-transcript-list] [data-segment-text]").first().waitFor();
    // The reloaded page decodes the meeting's audio again.
    await page.locator("[data-audio-player]").waitFor();
    await screenshot(page, "54-retranscribed");
    expect(current.problems).toEqual([]);
  });
});
