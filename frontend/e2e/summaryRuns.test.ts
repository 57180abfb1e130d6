// Summary runs on the meeting page against a real test host and the page tests' Ollama
// server on 127.0.0.1: a first run followed part by part to the stored summary, a first
// run that fails with the back end's reason, a regeneration that fails and one that is
// stopped, both of which bring the previous summary back; and Model Settings on the page.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type FakeOllama, startFakeOllama } from "./support/fakeOllama";
import { type Session, startSession } from "./support/session";

const RUN = { timeout: scaled(30_000) };

let session: Session;
let ollama: FakeOllama;
let current: WatchedPage;
let longId = "";
let shortId = "";

// A transcript of about 6,000 characters: with a context of 1,300 tokens it is summarised
// in several parts, then a final report.
const line = (n: number) => ({
  id: `s${n}`,
  text: `Point ${n}: the team went through the budget, the hiring plan and the launch dates once more, and agreed to meet again.`,
  timestamp: new Date().toISOString(),
  audio_start_time: n * 10,
  audio_end_time: n * 10 + 9,
  duration: 9,
});

interface StoredSummary {
  status: string;
  error?: string | null;
  data?: { markdown?: string } | null;
}
const stored = async (meetingId: string) => (await session.invoke("api_get_summary", { meetingId })) as StoredSummary;

beforeAll(async () => {
  ollama = await startFakeOllama([{ name: "gemma3:1b", size: 815_319_791 }]);
  ollama.contextLength = 1300;
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  await session.invoke("api_save_model_config", {
    provider: "ollama",
    model: "gemma3:1b",
    whisperModel: "large-v3",
    apiKey: null,
    ollamaEndpoint: ollama.url,
  });
  const long = (await session.invoke("api_save_transcript", {
    meetingTitle: "Budget review",
    transcripts: Array.from({ length: 50 }, (_, n) => line(n)),
  })) as { meeting_id: string };
  longId = long.meeting_id;
  const short = (await session.invoke("api_save_transcript", { meetingTitle: "Stand-up", transcripts: [line(0)] })) as { meeting_id: string };
  shortId = short.meeting_id;
  current = await session.open(`/meeting-details?id=${encodeURIComponent(longId)}`, { colorScheme: "light" });
});

afterAll(async () => {
  await session?.stop();
  await ollama?.close();
});

const progress = (page: Page) => page.locator("[data-summary-progress]");

// Keeps the text of every notice shown from now on, however briefly (a notice of 4 s may be
// gone before a slow machine has drawn the summary it announces).
async function watchNotices(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __notices: string[] }).__notices = seen;
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll("[data-sonner-toast]")) {
        const text = toast.textContent ?? "";
        if (!seen.includes(text)) seen.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const noticesSeen = (page: Page) => page.evaluate(() => (window as unknown as { __notices: string[] }).__notices);

describe("summary runs", () => {
  it("follows a first run part by part with its elapsed time, then shows and stores the summary", async () => {
    const { page } = current;
    ollama.chat = { reply: "## Key points\n\n- The budget was approved by the whole team", failure: null, held: true };
    const before = ollama.chatRequests;
    await watchNotices(page);
    await page.locator("[data-summary-empty]").getByRole("button", { name: "Generate Summary" }).click();
    await progress(page).getByText("Generating AI Summary...").waitFor();
    await ollama.chatArrived(before + 1);
    const step = progress(page).locator("[data-progress-step]");
    await step.waitFor(RUN);
    const parts = (await step.textContent())?.match(/^Part 1 of (\d+)$/);
    expect(parts, `progress step ${await step.textContent()}`).not.toBeNull();
    const total = Number(parts![1]);
    expect(total).toBeGreaterThan(1);
    // The elapsed time counts on while the part is being written.
    await page.waitForFunction(() => document.querySelector("[data-elapsed]")?.textContent !== "0:00", undefined, RUN);
    expect(await progress(page).locator("[data-elapsed]").textContent()).toMatch(/^\d+:\d\d$/);
    await screenshot(page, "54-summary-run-progress");
    ollama.releaseChats();

    await page.locator("[data-summary-editor]").getByText("The budget was approved by the whole team").waitFor(RUN);
    await expect.poll(() => noticesSeen(page), RUN).toContain("Summary generated successfully!Your meeting summary is ready");
    await page.getByText("Summary completed").waitFor();
    // Every part, then the parts combined, then the final report.
    expect(ollama.chatRequests - before).toBe(total + 2);
    const saved = await stored(longId);
    expect(saved.status).toBe("completed");
    expect(saved.data?.markdown).toContain("The budget was approved by the whole team");
    await screenshot(page, "54-summary-run-done");
    expect(current.problems).toEqual([]);
  });

  it("shows the back end's reason when a first run fails", async () => {
    const { page } = current;
    ollama.chat = { reply: "", failure: { status: 500, body: '{"error":"model crashed"}' }, held: false };
    await page.goto(page.url().replace(/id=[^&#]+/, `id=${encodeURIComponent(shortId)}`));
    await page.getByText("No Summary Generated Yet").waitFor();
    await watchNotices(page);
    await page.locator("[data-summary-empty]").getByRole("button", { name: "Generate Summary" }).click();
    const box = page.locator("[data-summary-empty] [role=alert]");
    await box.waitFor(RUN);
    const reason = (await stored(shortId)).error ?? "";
    expect(reason).toContain("HTTP 500");
    expect(await box.textContent()).toBe(reason);
    await expect.poll(() => noticesSeen(page), RUN).toContain(`Failed to generate summary${reason}`);
    await page.getByText("No Summary Generated Yet").waitFor();
    await screenshot(page, "54-summary-run-failed");
  });

  it("brings the previous summary back when a regeneration fails", async () => {
    const { page } = current;
    ollama.chat = { reply: "", failure: { status: 500, body: '{"error":"model crashed"}' }, held: false };
    await page.goto(page.url().replace(/id=[^&#]+/, `id=${encodeURIComponent(longId)}`));
    const editor = page.locator("[data-summary-editor]");
    await editor.getByText("The budget was approved by the whole team").waitFor();
    await watchNotices(page);
    await page.getByRole("button", { name: "Regenerate", exact: true }).click();
    await progress(page).waitFor();
    await expect.poll(async () => (await stored(longId)).status, RUN).toBe("failed");
    const reason = (await stored(longId)).error ?? "";
    expect(reason).not.toBe("");
    const restored = `Failed to regenerate summary${reason}. Your previous summary has been restored.`;
    await expect.poll(() => noticesSeen(page), RUN).toContain(restored);
    await editor.getByText("The budget was approved by the whole team").waitFor();
    await page.getByText("Summary completed").waitFor();
    expect((await stored(longId)).data?.markdown).toContain("The budget was approved by the whole team");
    expect(current.problems).toEqual([]);
  });

  it("brings the previous summary back when a regeneration is stopped", async () => {
    const { page } = current;
    ollama.chat = { reply: "## Key points\n\n- Nothing was decided", failure: null, held: true };
    const before = ollama.chatRequests;
    await watchNotices(page);
    await page.getByRole("button", { name: "Regenerate", exact: true }).click();
    await progress(page).getByText("Generating AI Summary...").waitFor();
    await ollama.chatArrived(before + 1);
    await progress(page).getByText("Part 1 of", { exact: false }).waitFor(RUN);
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await expect.poll(() => noticesSeen(page), RUN).toContain("Summary generation stoppedYou can generate a new summary anytime");
    const editor = page.locator("[data-summary-editor]");
    await editor.getByText("The budget was approved by the whole team").waitFor();
    ollama.releaseChats();
    // The back end keeps the previous summary; the stopped run's answer never replaces it.
    await expect.poll(async () => (await stored(longId)).status, RUN).not.toMatch(/processing|PENDING/i);
    expect((await stored(longId)).data?.markdown).toContain("The budget was approved by the whole team");
    expect(await editor.getByText("Nothing was decided").count()).toBe(0);
    expect(current.problems).toEqual([]);
  });

  it("opens Model Settings with the summary model panel on the stored choice, and closes it after Save", async () => {
    const { page } = current;
    const before = await session.invoke("api_get_model_config");
    await watchNotices(page);
    await page.getByRole("button", { name: "AI Model" }).click();
    const dialog = page.getByRole("dialog", { name: "Model Settings" });
    const panel = dialog.locator("[data-summary-model-panel]");
    await panel.waitFor();
    expect(await panel.getAttribute("data-provider")).toBe("ollama");
    await panel.getByText("gemma3:1b").first().waitFor();
    await screenshot(page, "54-model-settings");
    await panel.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => noticesSeen(page), RUN).toContain("Model settings saved successfully");
    await expect.poll(() => dialog.count()).toBe(0);
    // The unchanged choice was stored again.
    expect(current.commands).toContain("api_save_model_config");
    expect(await session.invoke("api_get_model_config")).toEqual(before);
    expect(current.problems).toEqual([]);
  });
});
