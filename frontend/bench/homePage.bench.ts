// The home page of a heavy user: 1,000 meetings (one every 18 hours over two years, three
// of them of 5,000 segments), opened in headless Chromium against a real test host, next
// to the same page with the ten newest of those meetings, in the same run. Each is loaded
// five times, alternating, each time in a fresh browser context; the figures are the
// medians:
//   - the longest task of the page's main thread, from the start of the load until the
//     sidebar shows the newest meeting, the statistics are in and the page has been
//     quiet for a second (read from Chromium's own trace);
//   - the number of elements of the page then;
//   - the time from the start of the load until the newest meeting is shown.
// Run by `make bench` (scripts/run-benchmarks.sh) with the Release build's test host.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { type TestHost, invokeOn, startTestHost } from "../tests/support/testhost";
import { launchBrowser, openPage } from "../e2e/support/browser";
import { storeMeetings } from "../e2e/support/meetings";

const LOADS = 5;
const LONG_MEETINGS = new Set([0, 4, 8]);
const QUIET_MS = 1_000;

interface Seeded {
  host: TestHost;
  newestId: string;
}

// A host whose database holds the `count` newest meetings of the heavy user's set: one
// every 18 hours, three of the ten newest of 5,000 segments, the others of 20.
async function seededHost(count: number): Promise<Seeded> {
  const host = await startTestHost();
  await invokeOn(host, "initialize_fresh_database");
  await invokeOn(host, "onboarding_skip_models");
  const ids = await storeMeetings((cmd, args) => invokeOn(host, cmd, args), host.dataDir, {
    count,
    spacingHours: 18,
    title: (i) => `Meeting ${i + 1}: planning with the team`,
    segments: (i) => (LONG_MEETINGS.has(i) ? 5_000 : 20),
  });
  return { host, newestId: ids[0] };
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string };
}

// The longest task, in milliseconds, of any renderer's main thread in a Chromium trace.
function longestTaskMs(trace: Buffer): number {
  const parsed = JSON.parse(trace.toString("utf8")) as { traceEvents: TraceEvent[] } | TraceEvent[];
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const mainThreads = new Set(
    events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
  );
  let longest = 0;
  for (const e of events) {
    if (e.name === "RunTask" && e.ph === "X" && mainThreads.has(`${e.pid}:${e.tid}`)) longest = Math.max(longest, (e.dur ?? 0) / 1000);
  }
  return longest;
}

interface Load {
  longestTaskMs: number;
  elements: number;
  newestShownMs: number;
}

async function loadHome(browser: Browser, seeded: Seeded): Promise<Load> {
  const watched = await openPage(browser);
  const { page } = watched;
  // When the newest meeting first appears in the sidebar, in the page's own time.
  await page.addInitScript((id) => {
    const flags = window as unknown as { __newestShown?: number };
    new MutationObserver((_, observer) => {
      if (document.querySelector(`[data-meeting-id="${id}"]`)) {
        flags.__newestShown = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  }, seeded.newestId);
  await browser.startTracing(page, { categories: ["disabled-by-default-devtools.timeline", "devtools.timeline", "toplevel"] });
  const fragment = new URLSearchParams({ bridge: seeded.host.token, window: "main" });
  await page.goto(`${seeded.host.baseUrl}/#${fragment}`);
  await page.locator(`[data-meeting-id="${seeded.newestId}"]`).waitFor();
  await page.locator('section[data-loaded="true"]').waitFor();
  // Quiet: no call to the back end for a second.
  let last = Date.now();
  page.on("request", () => (last = Date.now()));
  while (Date.now() - last < QUIET_MS) await page.waitForTimeout(100);
  const trace = await browser.stopTracing();
  const elements = await page.evaluate(() => document.querySelectorAll("*").length);
  const newestShownMs = await page.evaluate(() => (window as unknown as { __newestShown?: number }).__newestShown ?? Number.NaN);
  if (watched.problems.length > 0) throw new Error(`the page reported problems: ${watched.problems.join("; ")}`);
  await watched.close();
  return { longestTaskMs: longestTaskMs(trace), elements, newestShownMs };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// bench <name>: <value> <unit> | reference <what>: <value> <unit> | ratio <r>
function report(name: string, value: number, unit: string, what: string, reference: number) {
  const figure = (v: number) => String(Number(v.toPrecision(6)));
  const ratio = reference !== 0 ? value / reference : 0;
  process.stdout.write(`bench ${name}: ${figure(value)} ${unit} | reference ${what}: ${figure(reference)} ${unit} | ratio ${ratio.toFixed(3)}\n`);
}

let browser: Browser;
let heavy: Seeded;
let light: Seeded;

beforeAll(async () => {
  [heavy, light] = await Promise.all([seededHost(1_000), seededHost(10)]);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await heavy?.host.stop();
  await light?.host.stop();
});

it("opens the home page with 1,000 meetings", async () => {
  // One load of each first, so that neither pays for the browser's first start.
  await loadHome(browser, heavy);
  await loadHome(browser, light);
  const heavyLoads: Load[] = [];
  const lightLoads: Load[] = [];
  for (let i = 0; i < LOADS; i++) {
    heavyLoads.push(await loadHome(browser, heavy));
    lightLoads.push(await loadHome(browser, light));
  }
  const of = (loads: Load[], key: keyof Load) => median(loads.map((load) => load[key]));
  const what = "home page with 10 meetings";
  report("home_page_1000_meetings_longest_task", of(heavyLoads, "longestTaskMs"), "ms", what, of(lightLoads, "longestTaskMs"));
  report("home_page_1000_meetings_elements", of(heavyLoads, "elements"), "elements", what, of(lightLoads, "elements"));
  report("home_page_1000_meetings_newest_shown", of(heavyLoads, "newestShownMs"), "ms", what, of(lightLoads, "newestShownMs"));
});
