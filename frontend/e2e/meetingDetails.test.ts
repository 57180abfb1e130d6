// A stored meeting's page on a real test host: 250 segments paged in, searched once
// loaded, the audio from the meeting folder decoded and played, a jump from the stored
// summary, Markdown drawn safely, the title saved, copy and export, and delete.
import { execFile } from "node:child_process";
import { mkdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";
import { storeSummary } from "./support/summaries";

let session: Session;
let current: WatchedPage;
let meetingId = "";
let silentId = "";
let emptyId = "";

const line = (n: number) => ({
  id: `s${n}`,
  text: n === 180 ? "the zeppelin budget was approved" : `Segment number ${n}`,
  timestamp: new Date().toISOString(),
  audio_start_time: n * 2,
  audio_end_time: n * 2 + 2,
  duration: 2,
});

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  const folder = join(session.host.dataDir, "meetings", "planning");
  await mkdir(folder, { recursive: true });
  // Three seconds of a tone, AAC in MP4, as recordings are stored.
  await promisify(execFile)("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", join(folder, "audio.mp4")]);
  const saved = (await session.invoke("api_save_transcript", {
    meetingTitle: "Quarterly planning",
    transcripts: Array.from({ length: 250 }, (_, n) => line(n)),
    folderPath: folder,
  })) as { meeting_id: string };
  meetingId = saved.meeting_id;
  await storeSummary(session, meetingId, {
    markdown:
      '# Notes\n\n- Budget agreed [1:30]\n- Range [3:07 — 3:40]\n- Kept [2:00](https://example.test/x)\n\n<img src=x onerror="window.__hit=1">\n\n## Next steps\n\n- Review the budget',
  });
  const other = (await session.invoke("api_save_transcript", { meetingTitle: "No audio", transcripts: [line(0)] })) as { meeting_id: string };
  silentId = other.meeting_id;
  const empty = (await session.invoke("api_save_transcript", { meetingTitle: "Nothing said", transcripts: [] })) as { meeting_id: string };
  emptyId = empty.meeting_id;
  current = await session.open(`/meeting-details?id=${encodeURIComponent(meetingId)}`, {
    colorScheme: "light",
    permissions: ["clipboard-read", "clipboard-write"],
    acceptDownloads: true,
  });
  watchPageRequests(current.page);
});

// The offsets of the page's requests for more segments of the meeting (the first page
// may be asked before the test listens), in order.
const pageOffsets: number[] = [];
function watchPageRequests(page: Page) {
  page.on("request", (request) => {
    if (new URL(request.url()).pathname !== "/invoke") return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    if (cmd === "api_get_meeting_transcripts" && args.meetingId === meetingId && args.limit === 100 && args.offset > 0) pageOffsets.push(args.offset);
  });
}

afterAll(async () => {
  await session?.stop();
});

const transcriptPanel = (page: Page) => page.locator("[data-transcript-panel]");

describe("a stored meeting", () => {
  it("counts all 250 segments, pages them in at the end of the list, and finds a word once loaded", async () => {
    const { page } = current;
    await transcriptPanel(page).getByText("· 250 segments").waitFor();
    await page.getByText("Showing 100 of 250 segments").waitFor();
    expect(pageOffsets).toEqual([]);
    // The header gives the whole meeting's length (its last segment ends at 500 s) while
    // only the first 100 segments, up to 200 s, are loaded, and keeps it as more load.
    const duration = page.locator("[data-meeting-header] [data-duration]");
    expect(await duration.innerText()).toBe("8:20");
    await page.getByRole("textbox", { name: "Search transcript" }).fill("zeppelin");
    await page.locator("[data-transcript-list]").getByText("No matches").waitFor();
    expect(await page.locator("[data-transcript-list]").getByText("Welcome to Velmora!").count()).toBe(0);
    expect(await page.locator("[data-transcript-list] mark").count()).toBe(0);
    await page.getByRole("textbox", { name: "Search transcript" }).fill("");
    // The list draws only the rows in view: kept at its end, it asks for the next pages
    // until its last row is the last segment.
    const list = page.locator("[data-transcript-list] [data-transcript-view]");
    await page.waitForFunction(
      () => {
        const view = document.querySelector("[data-transcript-list] [data-transcript-view]");
        view?.scrollTo(0, view.scrollHeight);
        return [...document.querySelectorAll("[data-transcript-list] [data-segment-text]")].some((row) => row.textContent === "Segment number 249");
      },
      undefined,
      { polling: 100 },
    );
    await expect.poll(() => page.locator("[data-transcript-footer]").count()).toBe(0);
    expect(pageOffsets).toEqual([100, 200]);
    expect(await duration.innerText()).toBe("8:20");
    await list.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await page.getByRole("textbox", { name: "Search transcript" }).fill("zeppelin");
    await page.locator("[data-transcript-list] mark", { hasText: "zeppelin" }).waitFor();
    expect(await page.locator("[data-transcript-list] [data-segment]").count()).toBe(1);
    await page.getByRole("textbox", { name: "Search transcript" }).fill("");
    expect(pageOffsets).toEqual([100, 200]);
    expect(current.problems).toEqual([]);
  });

  it("draws the stored Markdown with jump links, raw HTML as text, and jumps into the transcript", async () => {
    const { page } = current;
    const editor = page.locator("[data-summary-editor]");
    await editor.getByRole("link", { name: "1:30" }).waitFor();
    expect(await editor.getByRole("link", { name: "1:30" }).getAttribute("href")).toBe("vl://jump?t=90");
    expect(await editor.getByRole("link", { name: "3:07—3:40" }).getAttribute("href")).toBe("vl://jump?t=187");
    expect(await editor.getByRole("link", { name: "2:00" }).getAttribute("href")).toBe("https://example.test/x");
    await editor.getByText('img src=x onerror="window.__hit=1">', { exact: false }).waitFor();
    expect(await editor.locator("img").count()).toBe(0);
    await page.locator("[data-audio-player]").waitFor();
    expect(await page.locator("[data-player-time]").innerText()).toBe("0:00 / 0:03");
    const before = page.url();
    await editor.getByRole("link", { name: "1:30" }).click();
    await page.locator('[data-transcript-list] [data-active="true"]', { hasText: "Segment number 45" }).waitFor();
    // A second jump to the same time brings the row back into view after the list moved.
    const view = page.locator("[data-transcript-list] [data-transcript-view]");
    await view.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await expect.poll(() => page.locator('[data-transcript-list] [data-active="true"]').count(), { timeout: scaled(10_000) }).toBe(0);
    await editor.getByRole("link", { name: "1:30" }).click();
    await page.locator('[data-transcript-list] [data-active="true"]', { hasText: "Segment number 45" }).waitFor();
    await expect
      .poll(() =>
        view.evaluate((element) => {
          const row = element.querySelector('[data-active="true"]');
          if (!row) return false;
          const shown = element.getBoundingClientRect();
          const box = row.getBoundingClientRect();
          return box.top >= shown.top && box.bottom <= shown.bottom;
        }),
        { timeout: scaled(10_000) },
      )
      .toBe(true);
    expect(page.url()).toBe(before);
    // The summary fits its column (no sideways scrolling under it) and its headings rank
    // below the meeting's title.
    const layout = await page.evaluate(() => {
      const column = document.querySelector("[data-summary-panel]")?.parentElement as HTMLElement;
      const size = (el: Element | null) => (el ? parseFloat(getComputedStyle(el).fontSize) : NaN);
      const headings = [...document.querySelectorAll("[data-summary-editor] [data-content-type='heading']")];
      return {
        overflow: column.scrollWidth - column.clientWidth,
        headings: headings.map((h) => h.textContent),
        title: size(document.querySelector("[data-meeting-details] h1")),
        largest: Math.max(...headings.map(size)),
      };
    });
    expect(layout.overflow).toBe(0);
    expect(layout.headings).toEqual(["Notes", "Next steps"]);
    expect(layout.largest).toBeLessThan(layout.title);
    await screenshot(page, "54-meeting-details");
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect(current.problems).toEqual([]);
  });

  it("plays the decoded audio from a segment's time", async () => {
    const { page } = current;
    await page.locator("[data-transcript-list] [data-transcript-view]").evaluate((element) => element.scrollTo(0, 0));
    await transcriptPanel(page).getByRole("button", { name: "Play from [00:00]" }).click();
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector("[data-player-time]")?.textContent?.startsWith("0:01"));
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
  });

  it("saves an edited title and reads it back", async () => {
    const { page } = current;
    await page.getByRole("button", { name: "Edit section title" }).click();
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await field.fill("Quarterly planning, final");
    await field.press("Enter");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Changes saved successfully").waitFor();
    const meta = (await session.invoke("api_get_meeting_metadata", { meetingId })) as { title: string };
    expect(meta.title).toBe("Quarterly planning, final");
    await page.locator(`[data-sidebar] [data-meeting-id="${meetingId}"]`).getByText("Quarterly planning, final").waitFor();
  });

  it("counts no edit while loading, stores typed edits with Save (twice), and asks before replacing them", async () => {
    const { page } = current;
    const editor = page.locator("[data-summary-editor]");
    await editor.getByText("Budget agreed").waitFor();
    expect(await page.locator("[data-summary-form][data-unsaved]").count()).toBe(0);
    await editor.getByText("Budget agreed").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" by everyone at 10:30", { delay: 20 });
    // A time typed into a bullet opens no (empty) menu over the text.
    await page.waitForTimeout(300);
    expect(await page.locator(".bn-suggestion-decorator, [class*='bn-grid-suggestion-menu'], [class*='bn-suggestion-menu']").count()).toBe(0);
    await editor.getByText("Budget agreed 1:30 by everyone at 10:30").waitFor();
    await page.locator("[data-summary-form][data-unsaved]").waitFor();
    await page.getByRole("button", { name: "Save" }).click();
    const stored = async () =>
      ((await session.invoke("api_get_summary", { meetingId })) as { data: { markdown: string; summary_json: unknown[] } }).data;
    // The notice of the title's Save may still be shown: the stored summary says when this one is done.
    await expect.poll(async () => (await stored()).markdown, { timeout: scaled(10_000) }).toContain("by everyone at 10:30");
    await expect.poll(() => page.locator("[data-summary-form][data-unsaved]").count()).toBe(0);
    const first = await stored();
    expect(first.markdown).toContain("by everyone");
    expect(Array.isArray(first.summary_json)).toBe(true);
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await stored()).markdown).toContain("by everyone");

    await page.getByRole("button", { name: "Regenerate", exact: true }).click();
    const question = page.getByRole("alertdialog", { name: "Replace your edits?" });
    await question.getByText("You changed this summary by hand. Regenerating writes a new one and your edits are lost.").waitFor();
    await question.getByRole("button", { name: "Keep my edits" }).click();
    expect(current.commands).not.toContain("api_process_transcript");
  });

  it("copies the transcript and exports the summary as Markdown", async () => {
    const { page } = current;
    await transcriptPanel(page).getByRole("button", { name: "Copy Transcript" }).click();
    await page.getByText("Transcript copied to clipboard").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied.startsWith(`# Transcript of the Meeting: ${meetingId} - Quarterly planning, final\n\n## Date: `)).toBe(true);
    expect(copied).toContain("\n[00:00] Segment number 0  \n[00:02] Segment number 1  \n");
    expect(copied.split("\n").filter((l) => /^\[\d\d:\d\d\] /.test(l))).toHaveLength(250);

    await page.getByRole("button", { name: "More actions" }).click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("menuitem", { name: "Export to Markdown" }).click()]);
    expect(download.suggestedFilename()).toBe("Quarterly planning, final.md");
    const text = await readFile((await download.path())!, "utf8");
    expect(text).toContain("Budget agreed");
    expect(text).toContain("# Notes");
  });

  it("shows the loading indicator, never a blank summary, until the summary's editor is ready", async () => {
    // The editor's code arriving late, as on a slow first load.
    const slow = await session.open("/", { colorScheme: "dark" });
    await slow.page.route(/\/assets\/BlockEditor-[^/]*\.js$/, async (route) => {
      await new Promise((done) => setTimeout(done, 1_500));
      await route.continue();
    });
    await slow.page.addInitScript(() => {
      const blank: string[] = [];
      (window as unknown as { __blank: string[] }).__blank = blank;
      const look = () => {
        const form = document.querySelector("[data-summary-form]");
        if (!form) return;
        const loading = form.querySelector("[data-summary-loading]");
        const editor = form.querySelector("[data-summary-editor]:not([aria-hidden])");
        if (!loading && !editor?.textContent?.trim()) blank.push(form.innerHTML.slice(0, 80));
      };
      document.addEventListener("DOMContentLoaded", () =>
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true }),
      );
    });
    await slow.page.goto(`${session.host.baseUrl}/meeting-details?id=${encodeURIComponent(meetingId)}`);
    await slow.page.locator("[data-meeting-details]").waitFor();
    await slow.page.locator("[data-summary-loading]").waitFor();
    await screenshot(slow.page, "67-summary-loading-dark");
    await slow.page.locator("[data-summary-editor]").getByText("Budget agreed").waitFor();
    expect(await slow.page.locator("[data-summary-loading]").count()).toBe(0);
    expect(await slow.page.evaluate(() => (window as unknown as { __blank: string[] }).__blank)).toEqual([]);
    expect(slow.problems).toEqual([]);
    await slow.close();
  });

  it("says that a meeting without segments has no transcript", async () => {
    const { page } = current;
    await page.goto(page.url().replace(/id=[^&#]+/, `id=${encodeURIComponent(emptyId)}`));
    await transcriptPanel(page).getByText("· 0 segments").waitFor();
    await transcriptPanel(page).getByText("This meeting has no transcript").waitFor();
    expect(await transcriptPanel(page).getByText("Welcome to Velmora!").count()).toBe(0);
    expect(await transcriptPanel(page).getByText("Start recording", { exact: false }).count()).toBe(0);
  });

  it("shows no player without audio; deleting goes home and the meeting is gone", async () => {
    const { page } = current;
    await page.goto(page.url().replace(/id=[^&#]+/, `id=${encodeURIComponent(silentId)}`));
    await transcriptPanel(page).getByText("· 1 segment").waitFor();
    await page.getByText("No Summary Generated Yet").waitFor();
    expect(await page.locator("[data-audio-player]").count()).toBe(0);
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Delete meeting" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await page.getByText("Meeting deleted").waitFor();
    await page.waitForURL((url) => url.pathname === "/");
    const left = (await session.invoke("api_get_meetings")) as { id: string }[];
    expect(left.map((m) => m.id).sort()).toEqual([meetingId, emptyId].sort());
    expect(await page.locator(`[data-sidebar] [data-meeting-id="${silentId}"]`).count()).toBe(0);
  });
});
