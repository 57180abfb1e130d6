// The built pages in Chromium on a real test host: themes, the not-found page, the
// typefaces, the small windows' frame and the in-page routes, with no page error and
// no refusal by the content-security policy.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

let session: Session;
let current: WatchedPage | null = null;

beforeAll(async () => {
  session = await startSession();
  // Past the first launch, so the main window shows its shell.
  await session.invoke("onboarding_skip_models");
});

afterAll(async () => {
  await session?.stop();
});

async function open(path: string, options: Parameters<Session["open"]>[1] = {}): Promise<Page> {
  await current?.close();
  current = await session.open(path, options);
  return current.page;
}

// The home page is shown when its theme switch is.
function homeShown(page: Page): Promise<void> {
  return page.getByRole("radiogroup", { name: "Color theme" }).waitFor();
}

function expectNoProblems() {
  expect(current?.problems ?? []).toEqual([]);
}

// The colour the browser computes for a CSS colour text, for comparing with the page.
function computed(page: Page, color: string): Promise<string> {
  return page.evaluate((c) => {
    const probe = document.createElement("div");
    probe.style.color = c;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, color);
}

function style(page: Page, selector: string, property: string): Promise<string> {
  return page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);
}

describe("the main window's pages", () => {
  const themes = [
    { name: "light", colorScheme: "light" as const, themeMode: undefined, dark: false, canvas: "hsl(30 8% 93%)", text: "#1c1917" },
    { name: "dark", colorScheme: "dark" as const, themeMode: undefined, dark: true, canvas: "hsl(20 6% 12%)", text: "#e8e6e4" },
    { name: "stored light over a dark system", colorScheme: "dark" as const, themeMode: "light", dark: false, canvas: "hsl(30 8% 93%)", text: "#1c1917" },
    { name: "stored dark over a light system", colorScheme: "light" as const, themeMode: "dark", dark: true, canvas: "hsl(20 6% 12%)", text: "#e8e6e4" },
  ];
  it.each(themes)("draw the home page $name", async ({ name, colorScheme, themeMode, dark, canvas, text }) => {
    const page = await open("/", { colorScheme, themeMode });
    await homeShown(page);
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(dark);
    expect(await style(page, "body", "background-color")).toBe(await computed(page, canvas));
    expect(await style(page, "body", "color")).toBe(await computed(page, text));
    await screenshot(page, `home-${name.replaceAll(" ", "-")}`);
    expectNoProblems();
  });

  it("load both typefaces from the pages' own origin", async () => {
    const page = await open("/");
    await homeShown(page);
    const loaded = await page.evaluate(async () => {
      const inter = await document.fonts.load('400 16px "Inter Variable"', "Velmora");
      const mono = await document.fonts.load('400 16px "JetBrains Mono Variable"', "0123");
      return { inter: inter.map((f) => f.status), mono: mono.map((f) => f.status), body: getComputedStyle(document.body).fontFamily };
    });
    expect(loaded.inter).toContain("loaded");
    expect(loaded.mono).toContain("loaded");
    expect(loaded.body).toMatch(/^"Inter Variable"/);
    expectNoProblems();
  });

  it.each([
    ["light", "rgb(255, 255, 255)", "rgb(0, 0, 0)"],
    ["dark", "rgb(0, 0, 0)", "rgb(255, 255, 255)"],
  ] as const)("show /404 in the system typeface, %s as the system prefers, whatever the stored theme", async (scheme, background, color) => {
    const page = await open("/404", { colorScheme: scheme, themeMode: scheme === "dark" ? "light" : "dark" });
    await page.getByText("This page could not be found.").waitFor();
    expect(await page.title()).toBe("404: This page could not be found.");
    expect(await style(page, ".vl-not-found", "background-color")).toBe(background);
    expect(await style(page, ".vl-not-found", "color")).toBe(color);
    expect(await style(page, ".vl-not-found", "font-family")).toMatch(/^system-ui/);
    await screenshot(page, `404-${scheme}`);
    expectNoProblems();
  });

  it("show the page the document names, and the not-found page for an in-page move without a page", async () => {
    const page = await open("/Settings");
    await homeShown(page);
    expect(new URL(page.url()).pathname).toBe("/");
    // No meeting "m1" is stored: the meeting page says so.
    await page.evaluate(() => window.history.pushState(null, "", "/meeting-details?id=m1"));
    await page.getByText("Failed to load meeting details").waitFor();
    await page.evaluate(() => window.history.pushState(null, "", "/no-such-page"));
    await page.getByText("This page could not be found.").waitFor();
    expect(await page.title()).toBe("404: This page could not be found.");
    await page.evaluate(() => window.history.back());
    await page.getByText("Failed to load meeting details").waitFor();
    expect(await page.title()).toBe("Velmora");
    expectNoProblems();
  });

  it("keep the test bridge's address out of the address bar, also after a reload", async () => {
    const page = await open("/settings/");
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    expect(new URL(page.url()).hash).toBe("");
    const answered = page.waitForResponse((r) => r.url().endsWith("/invoke"));
    await page.reload();
    expect((await answered).status()).toBe(200);
    expectNoProblems();
  });

  it("never show the page's own context menu", async () => {
    const page = await open("/");
    await homeShown(page);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector("h1")?.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
  });
});

describe("the desktop window's bridge", () => {
  it("is used when the page finds it injected, even with a test-bridge address", async () => {
    await current?.close();
    current = await session.open("/", {});
    const { page } = current;
    await page.addInitScript(() => {
      const calls: string[] = [];
      Object.defineProperty(window, "__VELMORA_IPC__", {
        value: Object.freeze({
          label: "main",
          os: "linux",
          invoke: async (cmd: string) => {
            calls.push(cmd);
            if (cmd === "get_secure_storage_status") return { available: false, error: "Told by the injected bridge" };
            throw new Error(`Command ${cmd} not found`);
          },
          onEvent: () => {},
        }),
      });
      (window as unknown as { __calls: string[] }).__calls = calls;
    });
    // The first load asks over HTTP; after the reload every call goes to the injected
    // bridge, which fails all but the secure-storage status (so onboarding shows).
    await homeShown(page);
    await page.locator('section[data-loaded="true"]').waitFor();
    // The sidebar's model check asks its second question only after the first is
    // answered, which can be after the list has loaded: wait until the first load has
    // asked all it asks before taking its calls down.
    const commands = current.commands;
    await expect.poll(() => commands.includes("parakeet_validate_model_ready")).toBe(true);
    await page.waitForLoadState("networkidle");
    expect(current.commands.filter((c) => c === "get_secure_storage_status")).toHaveLength(1);
    const overHttp = [...current.commands];
    await page.reload();
    await page.locator("[data-sonner-toast]", { hasText: "Told by the injected bridge" }).waitFor();
    await page.locator("[data-onboarding]").waitFor();
    const injected = await page.evaluate(() => (window as unknown as { __calls: string[] }).__calls);
    expect(injected.filter((c) => c === "get_secure_storage_status")).toHaveLength(1);
    expect(injected).toContain("get_onboarding_status");
    expect(current.commands).toEqual(overHttp);
    expectNoProblems();
  });
});

describe("the small windows", () => {
  // The frame asks nothing; only a page's own calls reach the back end.
  it.each([
    ["/recorder-widget", "main", "Recording", ["get_recording_state", "plugin:event|listen"]],
    ["/", "recording-prompt", "Your meetings stay on this machine.", ["api_get_meetings"]],
  ])("get the bare frame at %s in the window %s, which asks the back end nothing", async (path, label, text, pageCalls) => {
    const page = await open(path, { window: label });
    await page.getByText(text).first().waitFor();
    // The page's own calls go out once it is drawn; a main frame's would have gone out
    // before it was.
    await expect.poll(() => pageCalls.every((c) => current?.commands.includes(c))).toBe(true);
    expect(await page.evaluate(() => document.documentElement.dataset.frame)).toBe("bare");
    expect(await style(page, "body", "background-color")).toBe("rgba(0, 0, 0, 0)");
    expect([...new Set(current?.commands)].sort()).toEqual(pageCalls);
    await screenshot(page, `bare-${label}${path.replaceAll("/", "-")}`);
    expectNoProblems();
  });
});
