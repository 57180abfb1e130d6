// One browser-test file's world: its own velmora-testhost and data folder, which serves
// the program's embedded pages and their calls from one origin, and a headless Chromium.
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { type TestHost, type TestHostOptions, invokeOn, startTestHost } from "../../tests/support/testhost";
import { type WatchedPage, launchBrowser, openPage } from "./browser";

export interface OpenOptions extends BrowserContextOptions {
  window?: string; // the window label the page runs as ("main")
  themeMode?: string; // stored "themeMode" before the first load
  beforeLoad?: (page: Page) => Promise<unknown>; // runs on the new page before it loads (routes, init scripts)
}

export interface Session {
  host: TestHost;
  browser: Browser;
  // Opens `path` on the test host, connected to it as window `window`.
  open(path: string, options?: OpenOptions): Promise<WatchedPage>;
  // Calls a command on the test host as the main window; resolves with its answer,
  // rejects with its error text.
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startSession(options: TestHostOptions = {}): Promise<Session> {
  const host = await startTestHost(options);
  const browser = await launchBrowser();
  const pages: WatchedPage[] = [];
  return {
    host,
    browser,
    async open(path, { window: label = "main", themeMode, beforeLoad, ...context } = {}) {
      const watched = await openPage(browser, context);
      pages.push(watched);
      await beforeLoad?.(watched.page);
      if (themeMode !== undefined) {
        await watched.page.addInitScript((mode) => {
          if (window.localStorage.getItem("themeMode") === null) window.localStorage.setItem("themeMode", mode);
        }, themeMode);
      }
      const fragment = new URLSearchParams({ bridge: host.token, window: label });
      await watched.page.goto(`${host.baseUrl}${path}#${fragment}`);
      return watched;
    },
    invoke: (cmd, args = {}) => invokeOn(host, cmd, args),
    async stop() {
      for (const page of pages) await page.close().catch(() => {});
      await browser.close().catch(() => {});
      await host.stop();
    },
  };
}
