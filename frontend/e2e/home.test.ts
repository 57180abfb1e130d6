// The main window on a real test host, from a first launch to a home page with meetings:
// the onboarding gate, the shell, the home page's statistics and recent recordings, the
// theme choice across a reload, and the sidebar kept across page moves.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

let session: Session;
let current: WatchedPage;

beforeAll(async () => {
  session = await startSession();
  current = await session.open("/", { colorScheme: "light" });
});

afterAll(async () => {
  await session?.stop();
});

function statistic(page: Page, label: string): Promise<string> {
  return page.locator(`[data-statistic="${label}"]`).innerText();
}

async function homeShown(page: Page): Promise<void> {
  await page.getByRole("radiogroup", { name: "Color theme" }).waitFor();
  // The statistics are asked once the page opens.
  await page.locator('section[data-loaded="true"]').waitFor();
}

describe("the main window", () => {
  it("shows onboarding and no shell on a first launch", async () => {
    const { page } = current;
    await page.getByRole("heading", { name: "Welcome to Velmora" }).waitFor();
    expect(await page.locator("[data-shell]").count()).toBe(0);
    expect(await page.getByRole("navigation", { name: "Main" }).count()).toBe(0);
    await screenshot(page, "main-first-launch");
    expect(current.problems).toEqual([]);
  });

  it("shows the shell and an empty home page once onboarding is skipped", async () => {
    const { page } = current;
    // The open onboarding page stores its own state a second after it has loaded; a skip
    // before that store lands would be overwritten by it.
    await expect.poll(() => session.invoke("get_onboarding_status"), { timeout: scaled(30_000) }).not.toBeNull();
    await session.invoke("onboarding_skip_models");
    await page.reload();
    await homeShown(page);
    expect(await page.locator("[data-onboarding]").count()).toBe(0);
    expect(await page.getByRole("navigation", { name: "Main" }).isVisible()).toBe(true);
    expect(await statistic(page, "Meetings captured")).toBe("0");
    expect(await statistic(page, "Recorded this week")).toBe("0m");
    await page.getByText("No recordings yet. Start one from the sidebar.").waitFor();
    await screenshot(page, "home-empty");
    expect(current.problems).toEqual([]);
  });

  it("counts and lists saved meetings and their recorded time", async () => {
    const { page } = current;
    await session.invoke("initialize_fresh_database");
    const line = (id: string, start: number, duration: number) => ({
      id,
      text: `Line ${id}`,
      timestamp: new Date().toISOString(),
      audio_start_time: start,
      audio_end_time: start + duration,
      duration,
    });
    await session.invoke("api_save_transcript", { meetingTitle: "Quarterly planning", transcripts: [line("a", 0, 1500), line("b", 1500, 600)] });
    await session.invoke("api_save_transcript", { meetingTitle: "Design review", transcripts: [line("c", 0, 600)] });
    await page.reload();
    await homeShown(page);
    expect(await statistic(page, "Meetings captured")).toBe("2");
    expect(await statistic(page, "Recorded this week")).toBe("45m");
    const links = page.getByRole("listitem").getByRole("link");
    expect(await links.allInnerTexts()).toEqual([
      expect.stringMatching(/^Design review\s+\d\d:\d\d$/),
      expect.stringMatching(/^Quarterly planning\s+\d\d:\d\d$/),
    ]);
    expect(await links.first().getAttribute("href")).toMatch(/^\/meeting-details\?id=meeting-/);
    await page.getByRole("link", { name: "View all" }).waitFor();
    await screenshot(page, "home-with-meetings");
    expect(current.problems).toEqual([]);
  });

  it("applies Dark at once and keeps it after a reload", async () => {
    const { page } = current;
    await page.getByRole("radio", { name: "Dark" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await page.reload();
    await homeShown(page);
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    expect(await page.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    await screenshot(page, "home-dark");
    expect(current.problems).toEqual([]);
  });

  it("keeps the sidebar when moving to the settings and back", async () => {
    const { page } = current;
    await page.locator("[data-sidebar]").evaluate((el) => el.setAttribute("data-marked", "1"));
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/settings");
    await page.getByRole("link", { name: "Home" }).click();
    await homeShown(page);
    expect(await page.locator("[data-sidebar][data-marked]").count()).toBe(1);
    expect(current.problems).toEqual([]);
  });
});
