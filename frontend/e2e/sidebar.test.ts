// The sidebar on a real test host with stored meetings: the day groups, search with its
// "Match:" boxes, rename and delete read back from the back end, the update banner on a
// loopback update server, About with the program's version, and the model banner.
import { type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installSpeechStandins, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

let session: Session;
let current: WatchedPage;
let updates: Server;
let latestVersion = "0.5.0";
let scratch: string;

beforeAll(async () => {
  updates = createServer((_request, response) => {
    response.setHeader("Content-Type", "application/json");
    response.end(JSON.stringify({ version: latestVersion, url: `https://example.test/download/v${latestVersion}`, notes: null }));
  });
  await new Promise<void>((done) => updates.listen(0, "127.0.0.1", done));
  const { port } = updates.address() as AddressInfo;
  scratch = await mkdtemp(join(tmpdir(), "velmora-sidebar-"));
  const args = ["--update-url", `http://127.0.0.1:${port}/latest.json`, "--manifest", await writeStandinManifest(scratch)];
  session = await startSession({ args });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  const line = (id: string, text: string) => ({
    id,
    text,
    timestamp: new Date().toISOString(),
    audio_start_time: 0,
    audio_end_time: 5,
    duration: 5,
  });
  await session.invoke("api_save_transcript", { meetingTitle: "Quarterly planning", transcripts: [line("a", "We agreed on the budget for next year")] });
  await session.invoke("api_save_transcript", { meetingTitle: "Design review", transcripts: [line("b", "The new sidebar looks calm")] });
  await session.invoke("api_save_transcript", { meetingTitle: "Vendor call", transcripts: [line("c", "Prices go up in spring")] });
  current = await session.open("/", { colorScheme: "light" });
});

afterAll(async () => {
  await session?.stop();
  await new Promise((done) => updates?.close(done));
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const titles = (page: Page) => page.locator("[data-meeting-id] > button > span:first-child").allInnerTexts();
const meetingTitles = async () => ((await session.invoke("api_get_meetings")) as { title: string }[]).map((m) => m.title);

// Marks an answer that the test held back.
const HELD_ANSWER_HEADER = "x-velmora-held-answer";

// Sets window.__heldAnswerRead once the page has read the body of the held answer. The
// bridge reads every answer with Response.json(), and what the page does with the answer
// follows in the same run of promise callbacks, so once the flag can be seen from
// outside, that has happened.
async function noteWhenHeldAnswerRead(page: Page) {
  await page.evaluate((header) => {
    const read = Response.prototype.json;
    const flags = window as unknown as { __heldAnswerRead: boolean };
    Response.prototype.json = function (this: Response) {
      const body = read.call(this);
      if (this.headers.has(header)) void body.then(() => (flags.__heldAnswerRead = true));
      return body;
    };
  }, HELD_ANSWER_HEADER);
}

// Waits until React has drawn the state changes made so far outside an event handler: it
// draws them in one task it posts through a MessageChannel, and messages posted later run
// after it.
async function afterPendingRender(page: Page) {
  await page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );
}

describe("the sidebar", () => {
  it("lists the stored meetings under Today, newest first", async () => {
    const { page } = current;
    const sidebar = page.locator("[data-sidebar]");
    await sidebar.getByRole("region", { name: "Today" }).waitFor();
    expect(await titles(page)).toEqual(["Vendor call", "Design review", "Quarterly planning"]);
    expect(await sidebar.locator("[data-meeting-list] h3").allInnerTexts()).toEqual(["TODAY"]);
    await screenshot(page, "50-sidebar-light");
    expect(current.problems).toEqual([]);
  });

  it("finds a meeting by its transcript with a Match: box, and shows everything again once cleared", async () => {
    const { page } = current;
    const box = page.getByRole("searchbox", { name: "Search meetings" });
    await box.fill("budget");
    await page.locator("[data-match]").waitFor();
    expect(await titles(page)).toEqual(["Quarterly planning"]);
    expect(await page.locator("[data-meeting-id] [data-match]").innerText()).toMatch(/^Match: .*budget/);
    await screenshot(page, "50-sidebar-search");
    await page.getByRole("button", { name: "Clear search" }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-meeting-id]").length === 3);
    expect(await page.locator("[data-match]").count()).toBe(0);
    expect(current.problems).toEqual([]);
  });

  it("keeps the typed query's matches when the first keystroke's answer comes last", async () => {
    const watched = await session.open("/", { colorScheme: "light" });
    const { page } = watched;
    await page.locator("[data-sidebar]").getByRole("region", { name: "Today" }).waitFor();
    // The answer for "b" (which matches more than one meeting) is held back until the
    // answer for the whole word has been shown.
    let release!: () => void;
    const released = new Promise<void>((done) => (release = done));
    await page.route("**/invoke", async (route) => {
      const { cmd, args } = JSON.parse(route.request().postData() ?? "{}");
      if (cmd !== "api_search_transcripts" || args?.query !== "b") return route.continue();
      const response = await route.fetch();
      await released;
      await route.fulfill({ response, headers: { ...response.headers(), [HELD_ANSWER_HEADER]: "1" } });
    });
    await noteWhenHeldAnswerRead(page);

    await page.getByRole("searchbox", { name: "Search meetings" }).pressSequentially("budget");
    await page.locator("[data-match]", { hasText: "budget" }).waitFor();
    expect(await titles(page)).toEqual(["Quarterly planning"]);
    expect(watched.commands.filter((c) => c === "api_search_transcripts")).toHaveLength(6);

    release();
    await page.waitForFunction(() => (window as unknown as { __heldAnswerRead?: boolean }).__heldAnswerRead === true);
    await afterPendingRender(page);
    expect(await titles(page)).toEqual(["Quarterly planning"]);
    expect(await page.locator("[data-match]").allInnerTexts()).toEqual([expect.stringMatching(/^Match: .*budget/)]);
    expect(await page.getByText("Searching…").count()).toBe(0);
    await screenshot(page, "50-sidebar-search-late-answer");
    expect(watched.problems).toEqual([]);
    await watched.close();
  });

  it("refuses a blank title and stores a real rename", async () => {
    const { page } = current;
    const entry = page.locator("[data-meeting-id]", { hasText: "Vendor call" });
    await entry.hover();
    await entry.getByRole("button", { name: "Edit meeting title" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Meeting Title" });
    await dialog.getByPlaceholder("Enter meeting title").fill("   ");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByText("Meeting title cannot be empty").waitFor();
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByPlaceholder("Enter meeting title").fill("Supplier call");
    await page.keyboard.press("Enter");
    await page.getByText("Meeting title updated successfully").waitFor();
    await dialog.waitFor({ state: "hidden" });
    expect(await meetingTitles()).toContain("Supplier call");
    expect(await titles(page)).toContain("Supplier call");
    expect(current.problems).toEqual([]);
  });

  it("deletes the open meeting, goes home, and the back end no longer has it", async () => {
    const { page } = current;
    await page.locator("[data-meeting-id]", { hasText: "Design review" }).getByRole("button").first().click();
    await page.waitForURL(/\/meeting-details\?id=/);
    const entry = page.locator("[data-meeting-id]", { hasText: "Design review" });
    await entry.hover();
    await entry.getByRole("button", { name: "Delete meeting" }).click();
    const modal = page.getByRole("alertdialog", { name: "Confirm Delete" });
    await screenshot(page, "50-sidebar-delete-confirm");
    await modal.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Meeting deleted successfully").waitFor();
    await page.waitForURL((url) => url.pathname === "/");
    expect(await meetingTitles()).not.toContain("Design review");
    expect(await titles(page)).toEqual(["Supplier call", "Quarterly planning"]);
    expect(current.problems).toEqual([]);
  });

  it("announces 0.5.0, opens its page, stays hidden once dismissed, and shows 0.5.1", async () => {
    const { page } = current;
    const banner = page.locator('[data-banner="update"]');
    await banner.getByText("Update · v0.5.0").waitFor();
    await banner.getByText("Download").click();
    await expect
      .poll(() => session.invoke("testhost_opened_urls"), { timeout: scaled(10_000) })
      .toEqual(["https://example.test/download/v0.5.0"]);
    await banner.getByRole("button", { name: "Hide this update" }).click();
    await banner.waitFor({ state: "detached" });
    await page.reload();
    await page.locator("[data-sidebar]").getByRole("region", { name: "Today" }).waitFor();
    // The check has answered by the time About shows it.
    await page.getByRole("button", { name: "About Velmora" }).click();
    await page.getByRole("button", { name: "Update to v0.5.0 available" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await page.locator('[data-banner="update"]').count()).toBe(0);

    latestVersion = "0.5.1";
    await page.reload();
    await page.locator('[data-banner="update"]').getByText("Update · v0.5.1").waitFor();
    expect(current.problems).toEqual([]);
  });

  it("shows the program's version in About", async () => {
    const { page } = current;
    const version = (await session.invoke("plugin:app|version")) as string;
    expect(version).toMatch(/^\d+\.\d+\.\d+/);
    await page.getByRole("button", { name: "About Velmora" }).click();
    const dialog = page.getByRole("dialog", { name: "About Velmora" });
    await dialog.locator("[data-app-version]").getByText(`v${version}`).waitFor();
    await screenshot(page, "50-about-light");
    await page.keyboard.press("Escape");
    expect(current.problems).toEqual([]);
  });

  // Small secondary text (day headings, dates, the search box's placeholder) against
  // what lies behind it, in both themes: at least 4.5:1.
  it.each(["light", "dark"] as const)("draws its secondary text at 4.5:1 or more in the %s theme", async (theme) => {
    const watched = await session.open("/", { colorScheme: theme });
    const { page } = watched;
    const sidebar = page.locator("[data-sidebar]");
    await sidebar.getByRole("region", { name: "Today" }).waitFor();
    const ratios = await sidebar.evaluate((aside) => {
      // Red, green, blue and alpha (0 to 255) of a CSS colour, through a canvas.
      const rgba = (text: string) => {
        const probe = document.createElement("canvas").getContext("2d")!;
        probe.fillStyle = text;
        probe.fillRect(0, 0, 1, 1);
        return Array.from(probe.getImageData(0, 0, 1, 1).data);
      };
      const rgb = (text: string) => rgba(text).slice(0, 3);
      const luminance = (text: string) => {
        const [r, g, b] = rgb(text).map((v) => {
          const c = v / 255;
          return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (fg: string, bg: string) => {
        const [a, b] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
        return (a + 0.05) / (b + 0.05);
      };
      // The first opaque background from the element up.
      const behind = (el: Element | null): string => {
        for (let at = el; at; at = at.parentElement) {
          const colour = getComputedStyle(at).backgroundColor;
          if (rgba(colour)[3] === 255) return colour;
        }
        return getComputedStyle(document.body).backgroundColor;
      };
      const heading = aside.querySelector("[data-meeting-list] h3")!;
      const date = aside.querySelector("[data-meeting-id] > button > span:nth-child(2)")!;
      const search = aside.querySelector('input[type="search"]')!;
      return {
        heading: ratio(getComputedStyle(heading).color, behind(heading)),
        date: ratio(getComputedStyle(date).color, behind(date)),
        placeholder: ratio(getComputedStyle(search, "::placeholder").color, behind(search)),
      };
    });
    for (const [part, value] of Object.entries(ratios)) expect(value, `${part} in ${theme}`).toBeGreaterThanOrEqual(4.5);
    await screenshot(page, `67-sidebar-${theme}`);
    expect(watched.problems).toEqual([]);
    await watched.close();
  });

  it("looks right in the dark theme, expanded and collapsed", async () => {
    const dark = await session.open("/", { colorScheme: "dark" });
    const { page } = dark;
    await page.locator("[data-sidebar]").getByRole("region", { name: "Today" }).waitFor();
    await page.locator('[data-banner="update"]').waitFor();
    await screenshot(page, "50-sidebar-dark");
    await page.getByRole("button", { name: "About Velmora" }).click();
    await page.getByText("What makes Velmora different").waitFor();
    await screenshot(page, "50-about-dark");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await page.waitForFunction(() => document.querySelector("[data-sidebar]")?.getBoundingClientRect().width === 56);
    await screenshot(page, "50-sidebar-collapsed-dark");
    expect(dark.problems).toEqual([]);
  });

  it("shows the model banner while no speech model is installed", async () => {
    const { page } = current;
    await page.locator('[data-banner="model-missing"]').getByText("Transcription model missing").waitFor();
    expect(await page.locator('[data-banner="model-missing"]').getAttribute("href")).toBe("/settings?tab=Transcriptionmodels");
  });

  it("hides the model banner once a model is installed and its download completes", async () => {
    const { page } = current;
    await installSpeechStandins(session.host.dataDir);
    await session.invoke("testhost_emit_event", {
      event: "parakeet-model-download-complete",
      payload: { modelName: "parakeet-tdt-0.6b-v3-int8" },
    });
    await page.locator('[data-banner="model-missing"]').waitFor({ state: "detached" });
    expect(current.problems).toEqual([]);
  });
});
