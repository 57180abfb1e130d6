// A recording stopped on a real test host, watched frame by frame in the main window and
// the recorder widget: from the Stop click on, nothing says the meeting is still being
// recorded (the back end says it records until the recording is finalised, seconds
// later), and at the bottom centre the control bar, the post-recording progress panel
// and the notices never cover one another, in both window sizes and themes.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { installSpeechStandins, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { MICROPHONE_WAIT_MS, takeMicrophone } from "./support/microphone";
import { type Session, startSession } from "./support/session";

const SPEECH = resolve(__dirname, "../../tests/fixtures/vad_speech_16k.wav");

let session: Session;
let main: WatchedPage;
let widget: WatchedPage;
let scratch: string;
let giveBack: (() => Promise<void>) | null = null;

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-recording-stop-"));
  session = await startSession({ args: ["--manifest", await writeStandinManifest(scratch)] });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  await installSpeechStandins(session.host.dataDir);
  const preferences = (await session.invoke("get_recording_preferences")) as Record<string, unknown>;
  await session.invoke("set_recording_preferences", { preferences: { ...preferences, processing_mode: "post_call" } });
  main = await session.open("/recording");
  widget = await session.open("/recorder-widget", { window: "recorder-widget", viewport: { width: 252, height: 64 } });
});

// The microphone is held for one test at a time, so other files' recordings wait less.
afterEach(async () => {
  if (session && (await session.invoke("is_recording").catch(() => false))) {
    await session.invoke("stop_recording", { args: { save_path: join(scratch, "left-over.wav") } }).catch(() => {});
  }
  await giveBack?.();
  giveBack = null;
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

function playSpeech(): Promise<void> {
  return new Promise((done, fail) => {
    const player = spawn("paplay", ["--device=mic_feed", SPEECH], { stdio: "ignore" });
    player.once("exit", (code) => (code === 0 ? done() : fail(new Error(`paplay ended with ${code}`))));
    player.once("error", fail);
  });
}

interface MainWatch {
  frames: number;
  // Texts that say the meeting is still recorded, seen after the click.
  recordingTexts: string[];
  stoppingShown: boolean;
  // Overlaps of the bottom-centre boxes, by pair, with the boxes.
  overlaps: string[];
  panelWithControls: boolean;
  processingUncovered: boolean;
  noticeWithPanel: boolean;
}

// From now on, at every frame of the main window: what it says about the recording, and
// whether the control bar (or the page's own progress lines), the progress panel and the
// notices overlap, judged only while nothing at the bottom is moving.
function watchMain(page: Page) {
  return page.evaluate(() => {
    const watch: MainWatch = {
      frames: 0,
      recordingTexts: [],
      stoppingShown: false,
      overlaps: [],
      panelWithControls: false,
      processingUncovered: false,
      noticeWithPanel: false,
    };
    (window as unknown as { __watch: MainWatch }).__watch = watch;
    const box = (el: Element | null) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? r : null;
    };
    const meets = (a: DOMRect, b: DOMRect) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const text = (r: DOMRect) => `${Math.round(r.left)}-${Math.round(r.right)} x ${Math.round(r.top)}-${Math.round(r.bottom)}`;
    // Finite animations and transitions (spinners and pulsing dots run for ever).
    const moving = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
    // What the pages say counts from the Stop click on.
    let clicked = false;
    document.addEventListener(
      "click",
      (event) => {
        if ((event.target as Element | null)?.closest?.("[aria-label='Stop recording']")) clicked = true;
      },
      true,
    );
    const frame = () => {
      if (clicked) look();
      measure();
      if (watch.overlaps.length < 1_000) requestAnimationFrame(frame);
    };
    const look = () => {
      watch.frames += 1;
      const bar = document.querySelector("[data-recording-bar]")?.textContent ?? "";
      if (/^\s*Recording\b/.test(bar)) watch.recordingTexts.push(`bar: ${bar}`);
      if (/^\s*Stopping\b/.test(bar)) watch.stoppingShown = true;
      const empty = document.querySelector("[data-transcript-empty]")?.textContent ?? "";
      if (empty.includes("Recording active")) watch.recordingTexts.push(`empty state: ${empty}`);
      for (const button of document.querySelectorAll("[data-sidebar] button")) {
        if (button.textContent?.includes("Recording in progress")) watch.recordingTexts.push(`sidebar: ${button.textContent}`);
      }
    };
    const measure = () => {
      const controls = box(document.querySelector("[data-recording-controls] > div"));
      const lines = [...document.querySelectorAll("[data-recording-page] [data-progress]")].map(box).filter((b) => b !== null);
      const panel = box(document.querySelector("[data-progress-panel]"));
      const notices = [...document.querySelectorAll("[data-sonner-toast][data-mounted='true']:not([data-removed='true'])")]
        .map(box)
        .filter((b) => b !== null);
      const processing = [...document.querySelectorAll("[data-recording-controls] div")].find((el) => el.textContent?.trim() === "Processing recording...");
      if (processing && panel) {
        const r = processing.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (top && processing.contains(top)) watch.processingUncovered = true;
      }
      if (panel && (controls || lines.length > 0)) watch.panelWithControls = true;
      if (panel && notices.length > 0) watch.noticeWithPanel = true;
      if (!moving()) {
        const page = [...(controls ? [["control bar", controls] as const] : []), ...lines.map((b) => ["progress line", b] as const)];
        const pairs: [string, DOMRect, string, DOMRect][] = [];
        for (const [name, b] of page) {
          if (panel) pairs.push([name, b, "panel", panel]);
          for (const n of notices) pairs.push([name, b, "notice", n]);
        }
        if (panel) for (const n of notices) pairs.push(["panel", panel, "notice", n]);
        // An overlap counts when the next frame shows it too: a frame's callbacks run
        // before the size observers that move the upper layers for that same frame.
        const now = new Set(pairs.filter(([, a, , b]) => meets(a, b)).map(([an, a, bn, b]) => `${an} ${text(a)} / ${bn} ${text(b)}`));
        for (const overlap of now) if (before.has(overlap)) watch.overlaps.push(overlap);
        before = now;
      } else {
        before = new Set();
      }
    };
    let before = new Set<string>();
    requestAnimationFrame(frame);
  });
}

const mainWatch = (page: Page) => page.evaluate(() => (window as unknown as { __watch: MainWatch }).__watch);

// From now on, every label of the widget and whether its Stop is enabled.
function watchWidget(page: Page) {
  return page.evaluate(() => {
    const seen: { label: string; stopEnabled: boolean }[] = [];
    (window as unknown as { __widget: typeof seen }).__widget = seen;
    const look = () => {
      const label = document.querySelector("[data-widget-label]")?.textContent ?? "";
      const stop = document.querySelector("button[aria-label='Stop recording']") as HTMLButtonElement | null;
      const last = seen[seen.length - 1];
      const now = { label, stopEnabled: !!stop && !stop.disabled };
      if (!last || last.label !== now.label || last.stopEnabled !== now.stopEnabled) seen.push(now);
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}
const widgetSeen = (page: Page) => page.evaluate(() => (window as unknown as { __widget: { label: string; stopEnabled: boolean }[] }).__widget);

describe("stopping a recording", () => {
  it.each([
    { width: 1280, height: 800, theme: "light" as const },
    { width: 1024, height: 680, theme: "dark" as const },
  ])(
    "at $width x $height ($theme): from the click on every place shows the stop, and nothing at the bottom covers anything else",
    async ({ width, height, theme }) => {
      const { page } = main;
      giveBack = await takeMicrophone();
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: theme });
      await page.goto(page.url().replace(/\/meeting-details.*$/, "/recording"));
      const controls = page.locator("[data-recording-controls]");
      await controls.getByRole("button", { name: "Start recording" }).click();
      const stop = controls.getByRole("button", { name: "Stop recording" });
      await stop.waitFor({ timeout: scaled(30_000) });
      await widget.page.locator("[data-widget-label]", { hasText: /^Recording$/ }).waitFor({ timeout: scaled(10_000) });
      await playSpeech();

      await watchMain(page);
      await watchWidget(widget.page);
      await stop.click();
      // A notice during the stop (the control bar reports recording errors).
      await session.invoke("testhost_emit_event", { event: "recording-error", payload: { userMessage: "Microphone glitch during the stop" }, window: "main" });
      await page.locator("[data-progress-panel]").waitFor({ timeout: scaled(30_000) });
      expect(await session.invoke("is_recording")).toBe(true);
      await screenshot(page, `67-recording-stopping-${width}x${height}-${theme}`);
      await page.waitForURL(/\/meeting-details\?id=.+&source=recording&promptSummary=1$/, { timeout: scaled(120_000) });

      const seen = await mainWatch(page);
      expect(seen.frames).toBeGreaterThan(10);
      expect(seen.recordingTexts).toEqual([]);
      expect(seen.stoppingShown).toBe(true);
      expect(seen.panelWithControls).toBe(true);
      expect(seen.noticeWithPanel).toBe(true);
      expect(seen.processingUncovered).toBe(true);
      expect([...new Set(seen.overlaps)]).toEqual([]);

      // The widget: once it has heard of the stop, never "Recording" again and Stop
      // never usable, however often its refresh found the back end still recording.
      const labels = await widgetSeen(widget.page);
      const heard = labels.findIndex((l) => l.label !== "Recording");
      expect(heard).toBeGreaterThan(-1);
      const after = labels.slice(heard);
      expect(after.filter((l) => l.label === "Recording" || l.label === "Paused" || l.stopEnabled)).toEqual([]);
      expect(after.map((l) => l.label)).toContain("Saving recording...");
      expect(main.problems).toEqual([]);
      expect(widget.problems).toEqual([]);
    },
    MICROPHONE_WAIT_MS + scaled(300_000),
  );
});
