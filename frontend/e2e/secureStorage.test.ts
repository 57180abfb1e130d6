// The main window's secure-storage notice on a real test host: shown with the back
// end's own text when the host cannot reach a keyring, absent with the test keyring.
import { afterEach, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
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

describe("the secure-storage notice", () => {
  it.each(["light", "dark"] as const)("carries the back end's text when no keyring can be reached (%s)", async (colorScheme) => {
    session = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmora-no-bus" } });
    const status = await statusOf(session);
    expect(status.available).toBe(false);
    expect(status.error).toBeTruthy();
    const { page, problems } = await session.open("/", { colorScheme });
    const notice = page.locator("[data-sonner-toast]", { hasText: TITLE });
    await notice.waitFor();
    expect(await notice.textContent()).toContain(status.error ?? "");
    expect(await notice.getAttribute("data-type")).toBe("error");
    await page.waitForTimeout(400);
    await screenshot(page, `secure-storage-notice-${colorScheme}`);
    // It stays until closed.
    await page.waitForTimeout(4500);
    await expect(notice.isVisible()).resolves.toBe(true);
    await notice.getByRole("button", { name: /close/i }).click();
    await notice.waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("is not shown with the test keyring", async () => {
    session = await startSession();
    expect((await statusOf(session)).available).toBe(process.env.VELMORA_TEST_SERVICES === "1");
    const { page, problems, commands } = await session.open("/");
    await page.getByRole("heading", { name: "Welcome to Velmora" }).waitFor();
    await expect.poll(() => commands.includes("get_secure_storage_status")).toBe(true);
    await page.waitForTimeout(500);
    expect(commands.filter((c) => c === "get_secure_storage_status")).toHaveLength(1);
    if (process.env.VELMORA_TEST_SERVICES === "1") {
      expect(await page.locator("[data-sonner-toast]").count()).toBe(0);
    }
    expect(problems).toEqual([]);
  });
});
