// Headless Chromium (Debian's) driven by playwright-core, with the flags that work on a
// machine without network, and a page that records every page error and refusal by
// the content-security policy, so that a test can fail on any of them.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { type Browser, type BrowserContextOptions, type Page, chromium } from "playwright-core";
import { scaled } from "../../tests/support/timeScale";

const EXECUTABLES = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];

export async function launchBrowser(): Promise<Browser> {
  const executablePath = EXECUTABLES.find((path) => existsSync(path));
  if (!executablePath) throw new Error("Chromium not found (scripts/setup.sh installs Debian's chromium)");
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface WatchedPage {
  page: Page;
  // Page errors, failed requests and policy refusals seen so far.
  problems: string[];
  // The command names of the page's calls so far, in order.
  commands: string[];
  close(): Promise<void>;
}

export async function openPage(browser: Browser, options: BrowserContextOptions = {}): Promise<WatchedPage> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  // Playwright's own 30 s for every wait, click and navigation, stretched for a slower host.
  context.setDefaultTimeout(scaled(30_000));
  const page = await context.newPage();
  const problems: string[] = [];
  const commands: string[] = [];
  page.on("request", (req) => {
    if (new URL(req.url()).pathname === "/invoke") commands.push(JSON.parse(req.postData() ?? "{}").cmd);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused to/i.test(message.text())) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on("requestfailed", (req) => {
    // A request cut short by the test's own navigation or reload is no fault (a refusal
    // by the policy is reported as a violation).
    const reason = req.failure()?.errorText ?? "";
    if (reason !== "net::ERR_ABORTED") problems.push(`request failed: ${req.url()} (${reason})`);
  });
  await page.exposeFunction("__reportViolation", (text: string) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      (window as unknown as { __reportViolation: (t: string) => void }).__reportViolation(
        `${e.violatedDirective} refused ${e.blockedURI}`,
      );
    });
  });
  return { page, problems, commands, close: () => context.close() };
}

// Saves a screenshot when VELMORA_SCREENSHOTS names a folder (for looking at the pages).
export async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.VELMORA_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

// The notices on screen, once every one of them has ended its entrance and the page has
// made room for them (its size stays put over two frames).
export async function settledNotices(page: Page): Promise<void> {
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('[data-sonner-toast]:not([data-removed="true"])')].every(
        (toast) => toast.getAttribute("data-mounted") === "true" && toast.getAnimations({ subtree: true }).length === 0,
      ),
    undefined,
    { polling: 100 },
  );
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}
