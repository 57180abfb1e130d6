// Notices never lie over the page's controls, on a real test host without a Secret
// Service and without a network: onboarding's downloads step once both downloads have
// failed, and the settings' Recordings tab, at 1280 x 800 and 1024 x 700, light and
// dark. The secure-storage notice, once closed, stays closed when the page loads again;
// a window of its own (a new run of the program) shows it again.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeStandinManifest } from "../tests/support/speechModels";
import { type WatchedPage, screenshot, settledNotices } from "./support/browser";
import { onboardingAt } from "./support/onboarding";
import { type Session, startSession } from "./support/session";

const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmora-no-bus" };
const SECURE_TITLE = "Secure credential storage is unavailable";
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
] as const;
const THEMES = ["light", "dark"] as const;

interface Box {
  name: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The boxes of the notices shown, and of every control of the page that can be seen
// (inside the window and inside the part of its scrolling area that is shown).
async function boxes(page: Page, pageRoot: string): Promise<{ notices: Box[]; controls: Box[] }> {
  return page.evaluate((root) => {
    const box = (element: Element, name: string) => {
      const r = element.getBoundingClientRect();
      return { name, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    // The part of `element`'s box that its scrolling ancestors show.
    const shown = (element: Element) => {
      let r = box(element, "");
      for (let up = element.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (!/(auto|scroll|hidden)/.test(style.overflowY + style.overflowX)) continue;
        const clip = up.getBoundingClientRect();
        r = { ...r, left: Math.max(r.left, clip.left), top: Math.max(r.top, clip.top), right: Math.min(r.right, clip.right), bottom: Math.min(r.bottom, clip.bottom) };
      }
      return r;
    };
    const notices = [...document.querySelectorAll('[data-sonner-toast]:not([data-removed="true"])')].map((toast) =>
      box(toast, toast.textContent ?? ""),
    );
    const controls = [...document.querySelectorAll(`${root} :is(button, a[href], input, select, textarea, [role="switch"], [role="combobox"])`)]
      .filter((element) => (element as HTMLElement).offsetParent !== null || getComputedStyle(element).position === "fixed")
      .map((element) => {
        const name = element.getAttribute("aria-label") || (element.textContent ?? "").trim() || element.tagName;
        return { ...shown(element), name };
      })
      .filter((r) => r.right > r.left && r.bottom > r.top);
    return { notices, controls };
  }, pageRoot);
}

const overlapping = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The controls that a notice covers, as "control under notice".
function covered({ notices, controls }: { notices: Box[]; controls: Box[] }): string[] {
  return controls.flatMap((control) => notices.filter((notice) => overlapping(control, notice)).map((notice) => `${control.name} under ${notice.name}`));
}

describe("the downloads step without a keyring or a network", () => {
  let session: Session;
  let scratch: string;

  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), "velmora-notice-room-"));
    session = await startSession({ env: NO_BUS, args: ["--manifest", await writeStandinManifest(scratch)] });
    await session.invoke("save_onboarding_status_cmd", onboardingAt(3));
  });

  afterAll(async () => {
    await session?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  async function openFailedDownloads(size: (typeof SIZES)[number], colorScheme: (typeof THEMES)[number]): Promise<WatchedPage> {
    const watched = await session.open("/", { viewport: size, colorScheme });
    const { page } = watched;
    await page.getByRole("heading", { name: "Getting things ready" }).waitFor();
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await page.locator('[data-card="Summary Engine"][data-status="error"]').waitFor();
    await page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE }).waitFor();
    await settledNotices(page);
    return watched;
  }

  for (const size of SIZES) {
    for (const colorScheme of THEMES) {
      it(`keeps the notices off the step's ways on at ${size.width} x ${size.height} (${colorScheme})`, async () => {
        const watched = await openFailedDownloads(size, colorScheme);
        const { page } = watched;
        // The step's ways on, each brought into view: its box is clear of every notice's,
        // and a click at its centre reaches it.
        const ways = ["Retry the download", "No internet? Install from files", "Skip for now"];
        for (const name of ways) {
          const way = page.getByRole("button", { name });
          await way.scrollIntoViewIfNeeded();
          const box = (await way.boundingBox())!;
          const { notices } = await boxes(page, "[data-onboarding-frame]");
          expect(notices.length).toBeGreaterThan(0);
          const control = { name, left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height };
          expect(notices.filter((notice) => overlapping(control, notice)).map((notice) => notice.name)).toEqual([]);
          const reached = await way.evaluate((element) => {
            const r = element.getBoundingClientRect();
            return element.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
          });
          expect(reached, name).toBe(true);
        }
        // Nor any other control of the step, at its start and at its end.
        await page.locator("[data-onboarding]").evaluate((element) => element.scrollTo(0, 0));
        expect(covered(await boxes(page, "[data-onboarding-frame]"))).toEqual([]);
        await page.locator("[data-onboarding]").evaluate((element) => element.scrollTo(0, element.scrollHeight));
        expect(covered(await boxes(page, "[data-onboarding-frame]"))).toEqual([]);
        await page.locator("[data-onboarding]").evaluate((element) => element.scrollTo(0, 0));
        await screenshot(page, `notice-room-downloads-${size.width}x${size.height}-${colorScheme}`);
        expect(watched.problems).toEqual([]);
        await watched.close();
      });
    }
  }

  it("keeps the secure-storage notice closed across page loads once closed, and gives the room back", async () => {
    const watched = await openFailedDownloads(SIZES[1], "light");
    const { page } = watched;
    const notice = page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE });
    const roomOf = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--vl-notices-bottom-space"));
    expect(await roomOf()).not.toBe("");
    await notice.getByRole("button", { name: /close/i }).click();
    await notice.waitFor({ state: "detached" });
    // Only the download notices at the top are left (if still shown): the bottom's room is free.
    await expect.poll(roomOf).toBe("");

    const answered = page.waitForEvent("requestfinished", (r) => new URL(r.url()).pathname === "/invoke" && r.postDataJSON().cmd === "get_secure_storage_status");
    await page.reload();
    await page.getByRole("heading", { name: "Getting things ready" }).waitFor();
    await answered;
    // Once the page has taken the answer and drawn what it would: a notice is drawn on a
    // turn of the page's timers after the answer is in.
    for (let turn = 0; turn < 2; turn++) await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    expect(await page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE }).count()).toBe(0);

    // Another window, as in a new run of the program: the notice is back.
    const fresh = await session.open("/", { viewport: SIZES[1], colorScheme: "light" });
    await fresh.page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE }).waitFor();
    expect(watched.problems).toEqual([]);
    expect(fresh.problems).toEqual([]);
    await fresh.close();
    await watched.close();
  });
});

describe("the Recordings tab without a keyring", () => {
  let session: Session;

  beforeAll(async () => {
    session = await startSession({ env: NO_BUS });
    await session.invoke("initialize_fresh_database");
    await session.invoke("onboarding_skip_models");
  });

  afterAll(async () => {
    await session?.stop();
  });

  for (const size of SIZES) {
    for (const colorScheme of THEMES) {
      it(`keeps the notice off the tab's rows at ${size.width} x ${size.height} (${colorScheme})`, async () => {
        const watched = await session.open("/settings?tab=recording", { viewport: size, colorScheme });
        const { page } = watched;
        await page.getByText("Meeting detection", { exact: true }).waitFor();
        await page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE }).waitFor();
        await settledNotices(page);
        expect(covered(await boxes(page, "main"))).toEqual([]);
        // Scrolled to its end, the tab's last rows stay clear of it as well.
        await page.evaluate(() => {
          for (const element of document.querySelectorAll("main, main *")) {
            if (element.scrollHeight > element.clientHeight && /(auto|scroll)/.test(getComputedStyle(element).overflowY)) {
              element.scrollTo(0, element.scrollHeight);
            }
          }
        });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        expect(covered(await boxes(page, "main"))).toEqual([]);
        for (const row of ["Meeting detection", "Recording prompt"]) {
          const label = await page.getByText(row, { exact: true }).boundingBox();
          const notice = await page.locator("[data-sonner-toast]", { hasText: SECURE_TITLE }).boundingBox();
          expect(label && notice && label.y + label.height <= notice.y).toBe(true);
        }
        await screenshot(page, `notice-room-recordings-${size.width}x${size.height}-${colorScheme}`);
        // A download's notice at the top right as well: the tab keeps clear of both.
        const progress = { modelName: "parakeet-tdt-0.6b-v3-int8", progress: 40, downloaded_mb: 268, total_mb: 670, speed_mbps: 12.5, status: "downloading" };
        const downloadNotice = page.locator('[data-download-notice="parakeet-tdt-0.6b-v3-int8"]');
        await expect
          .poll(async () => {
            await session.invoke("testhost_emit_event", { event: "parakeet-model-download-progress", payload: progress, window: "main" });
            return downloadNotice.count();
          })
          .toBe(1);
        await settledNotices(page);
        expect(covered(await boxes(page, "main"))).toEqual([]);
        await page.evaluate(() => document.querySelector("main [data-settings-scroll], main")?.scrollTo(0, 0));
        await screenshot(page, `notice-room-recordings-download-${size.width}x${size.height}-${colorScheme}`);
        expect(watched.problems).toEqual([]);
        await watched.close();
      });
    }
  }
});
