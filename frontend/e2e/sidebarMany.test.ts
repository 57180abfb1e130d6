// The sidebar with 300 stored meetings on a real test host: it draws only the rows in
// view, and scrolling through it shows every meeting in the back end's order under its
// day; the keyboard moves through the entries past the first screenful; a search finds a
// meeting deep in the list, which opens and stays the current one.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type WatchedPage, screenshot } from "./support/browser";
import { storeMeetings } from "./support/meetings";
import { type Session, startSession } from "./support/session";

const COUNT = 300;
// One meeting every 7 hours: some today and yesterday, most of them earlier.
const SPACING_HOURS = 7;

let session: Session;
let current: WatchedPage;
let ids: string[] = [];
let groups: Map<string, string>;

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  ids = await storeMeetings((cmd, args) => session.invoke(cmd, args), session.host.dataDir, {
    count: COUNT,
    spacingHours: SPACING_HOURS,
    title: (i) => `Meeting ${i + 1}: review`,
    segments: () => 1,
  });
  // Each meeting's day, as the list groups it (the local calendar day, now).
  const stored = (await session.invoke("api_get_meetings")) as { id: string; created_at: string }[];
  expect(stored.map((m) => m.id)).toEqual(ids);
  const now = new Date();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  groups = new Map(
    stored.map((m) => {
      const day = new Date(m.created_at);
      return [m.id, sameDay(day, now) ? "Today" : sameDay(day, yesterday) ? "Yesterday" : "Earlier"];
    }),
  );
  current = await session.open("/", { colorScheme: "light" });
  await current.page.locator(`[data-meeting-id="${ids[0]}"]`).waitFor();
});

afterAll(async () => {
  await session?.stop();
});

const list = (page: Page) => page.locator("[data-meeting-list]");

// The drawn entries, top to bottom, each with the heading of the section it lies in.
function drawn(page: Page): Promise<{ id: string; group: string }[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll("[data-meeting-list] [data-meeting-id]")].map((entry) => ({
      id: entry.getAttribute("data-meeting-id") ?? "",
      group: entry.closest("section")?.getAttribute("aria-label") ?? "",
    })),
  );
}

// Whether `selector` lies whole inside the list's shown part.
function shownInList(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((target) => {
    const element = document.querySelector(target);
    const view = document.querySelector("[data-meeting-list]");
    if (!element || !view) return false;
    const box = element.getBoundingClientRect();
    const shown = view.getBoundingClientRect();
    return box.top >= shown.top - 1 && box.bottom <= shown.bottom + 1;
  }, selector);
}

describe("a sidebar of 300 meetings", () => {
  it("draws a screenful at a time and, scrolled through, every meeting in order under its day", async () => {
    const { page } = current;
    expect(await list(page).getAttribute("data-virtualised")).toBe("true");
    const first = await drawn(page);
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(60);
    const seen = new Set<string>();
    for (let step = 0; step < 400; step++) {
      const rows = await drawn(page);
      // A run of the back end's list without gaps, each under its own day's heading.
      const start = ids.indexOf(rows[0].id);
      expect(rows.map((row) => row.id)).toEqual(ids.slice(start, start + rows.length));
      for (const row of rows) expect(row.group, row.id).toBe(groups.get(row.id));
      for (const row of rows) seen.add(row.id);
      const atEnd = await list(page).evaluate((element) => element.scrollTop + element.clientHeight >= element.scrollHeight - 1);
      if (atEnd) break;
      await list(page).evaluate((element) => element.scrollBy(0, element.clientHeight));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
    expect(seen.size).toBe(COUNT);
    expect(await shownInList(page, `[data-meeting-id="${ids[COUNT - 1]}"]`)).toBe(true);
    // The day headings, each once, in order.
    const headings = [...new Set(ids.map((id) => groups.get(id)))];
    expect(headings[headings.length - 1]).toBe("Earlier");
    expect(await page.locator("[data-meeting-list] section").evaluateAll((sections) => sections.map((s) => s.getAttribute("aria-label")))).toEqual(
      headings.slice(-1),
    );
    await screenshot(page, "sidebar-many-end");
    await list(page).evaluate((element) => element.scrollTo(0, 0));
    expect(current.problems).toEqual([]);
  });

  it("moves through the entries with the keyboard past the first screenful, and keeps the focused one drawn", async () => {
    const { page } = current;
    await page.locator(`[data-meeting-id="${ids[0]}"] > button`).first().focus();
    // Each entry has three stops: the entry itself, rename and delete.
    for (let i = 0; i < 3 * 40; i++) await page.keyboard.press("Tab");
    const focused = () => page.evaluate(() => document.activeElement?.closest("[data-meeting-id]")?.getAttribute("data-meeting-id") ?? null);
    expect(await focused()).toBe(ids[40]);
    expect(await shownInList(page, `[data-meeting-id="${ids[40]}"]`)).toBe(true);
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe(ids[39]);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe(null);
    // Scrolled far away, the entry that holds the focus is still there, and still has it.
    await list(page).evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.locator(`[data-meeting-id="${ids[39]}"]`).count()).toBe(1);
    expect(await focused()).toBe(ids[39]);
    // Enter opens it.
    await page.keyboard.press("Enter");
    await page.waitForURL((url) => url.searchParams.get("id") === ids[39]);
    expect(current.problems).toEqual([]);
  });

  it("finds a meeting deep in the list by its title, opens it and marks it as the current one", async () => {
    const { page } = current;
    const search = page.getByRole("searchbox", { name: "Search meetings" });
    await search.fill("Meeting 287:");
    await expect.poll(() => drawn(page)).toEqual([{ id: ids[286], group: groups.get(ids[286]) }]);
    await page.locator(`[data-meeting-id="${ids[286]}"] > button`).first().click();
    await page.waitForURL((url) => url.searchParams.get("id") === ids[286]);
    await page.getByRole("button", { name: "Clear search" }).click();
    await expect.poll(async () => (await drawn(page)).length).toBeGreaterThan(5);
    // Scrolled into view, it is the one marked current.
    await list(page).evaluate((element) => element.scrollTo(0, 0));
    for (let step = 0; step < 400 && (await page.locator(`[data-meeting-id="${ids[286]}"]`).count()) === 0; step++) {
      await list(page).evaluate((element) => element.scrollBy(0, element.clientHeight));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
    expect(await page.locator(`[data-meeting-id="${ids[286]}"] > button`).first().getAttribute("aria-current")).toBe("page");
    expect(await page.locator('[data-meeting-list] [aria-current="page"]').count()).toBe(1);
    expect(current.problems).toEqual([]);
  });
});
