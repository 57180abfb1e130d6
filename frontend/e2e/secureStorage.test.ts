// The main window's secure-storage notice on a real test host: shown with the back
// end's own text when the host cannot reach a keyring, absent with the test keyring.
import type { Page, Request } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { pauseClockSoon } from "./support/clock";
import { type Session, startSession } from "./support/session";

const TITLE = "Secure credential storage is unavailable";

let session: Session | null = null;

afterEach(async () => {
  await session?.stop();
  session = null;
});

async function statusOf(s: Session): Promise<{ available: boolean; error: string | null }> {
  const response = await fetch(`${s.host.baseUrl}/invoke`, {
    method: "POST",
    headers: { Authorization: `Bearer ${s.host.token}` },
    body: JSON.stringify({ window: "main", cmd: "get_secure_storage_status", args: {} }),
  });
  return (await response.json()).ok;
}

// A turn of the page's task queue after the tasks already waiting: by a timer of 0 (a
// notice is drawn on one once the answer that asks for it is in), or, on a page whose
// clock is held, by a posted message (React draws on those).
function timerTurn(page: Page): Promise<void> {
  return page.evaluate(() => new Promise<void>((done) => setTimeout(done, 0)));
}
function messageTurn(page: Page): Promise<void> {
  return page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );
}

describe("the secure-storage notice", () => {
  it.each(["light", "dark"] as const)("carries the back end's text when no keyring can be reached (%s)", async (colorScheme) => {
    session = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmora-no-bus" } });
    const status = await statusOf(session);
    expect(status.available).toBe(false);
    expect(status.error).toBeTruthy();
    // The page's clock is held once the notice shows, and moved by the test.
    const { page, problems } = await session.open("/", { colorScheme, beforeLoad: (page) => page.clock.install() });
    const notice = page.locator("[data-sonner-toast]", { hasText: TITLE });
    await notice.waitFor();
    await pauseClockSoon(page);
    // The back end's text, which opens with the notice's title, said once.
    expect(status.error).toMatch(new RegExp(`^${TITLE}\\. `));
    expect(await notice.locator("[data-description]").textContent()).toBe((status.error ?? "").slice(TITLE.length + 2));
    expect(await notice.getAttribute("data-type")).toBe("error");
    // Drawn in place: its entrance has ended.
    await page.locator('[data-sonner-toast][data-mounted="true"]', { hasText: TITLE }).waitFor();
    await notice.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    await screenshot(page, `secure-storage-notice-${colorScheme}`);
    // It stays until closed: a minute on, well past a notice's own time (and the moment
    // after it that takes a notice away), once the page has drawn what those timers did.
    await page.clock.runFor(60_000);
    await messageTurn(page);
    expect(await notice.getAttribute("data-removed")).toBe("false");
    await expect(notice.isVisible()).resolves.toBe(true);
    // Closed, it goes after its leaving moment, on the clock let run again.
    await page.clock.resume();
    await notice.getByRole("button", { name: /close/i }).click();
    await notice.waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("is not shown with the test keyring", async () => {
    session = await startSession();
    expect((await statusOf(session)).available).toBe(process.env.VELMORA_TEST_SERVICES === "1");
    let answered!: Promise<Request>;
    const { page, problems, commands } = await session.open("/", {
      beforeLoad: async (page) => {
        answered = page.waitForEvent("requestfinished", (r) => new URL(r.url()).pathname === "/invoke" && r.postDataJSON().cmd === "get_secure_storage_status");
      },
    });
    await page.getByRole("heading", { name: "Welcome to Velmora" }).waitFor();
    // Once the answer is in and the page has taken it (a notice would be drawn then),
    // and the page has been drawn as it stays: a second ask would have been made by now.
    await answered;
    await timerTurn(page);
    await timerTurn(page);
    expect(commands.filter((c) => c === "get_secure_storage_status")).toHaveLength(1);
    if (process.env.VELMORA_TEST_SERVICES === "1") {
      expect(await page.locator("[data-sonner-toast]").count()).toBe(0);
    }
    expect(problems).toEqual([]);
  });
});
