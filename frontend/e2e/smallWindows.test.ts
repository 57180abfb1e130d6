// The recorder widget and the two prompt windows on a real test host, each page loaded
// as its own window (so the host's per-window command rules apply): the widget follows a
// real recording on the test services' virtual microphone, and the prompts answer the
// back end's meeting detection.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { eventStreamListening, watchEventStream } from "./support/events";
import { MICROPHONE_WAIT_MS, takeMicrophone } from "./support/microphone";
import { type Session, startSession } from "./support/session";

let session: Session;

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
});

afterAll(async () => {
  await session?.stop();
});

const OWN_COMMANDS: Record<string, string[]> = {
  "recorder-widget": ["get_recording_state", "stop_recording_and_finalize", "open_main_window", "hide_recorder_widget"],
  "recording-prompt": ["get_meeting_detection_status", "accept_recording_prompt", "dismiss_recording_prompt"],
  "stop-recording-prompt": ["get_meeting_detection_status", "confirm_stop_recording_prompt", "dismiss_stop_recording_prompt"],
};

// Only the window's own commands and event subscriptions, and no page problems.
function expectOwnCommandsOnly(window: string, watched: WatchedPage) {
  const allowed = new Set([...OWN_COMMANDS[window], "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"]);
  expect(watched.commands.filter((c) => !allowed.has(c))).toEqual([]);
  expect(watched.problems).toEqual([]);
}

const isRecording = async () => ((await session.invoke("get_recording_state")) as { is_recording: boolean }).is_recording;

describe("the recorder widget", () => {
  let widget: WatchedPage;
  const label = () => widget.page.locator("[data-widget-label]");
  const time = () => widget.page.locator("[data-widget-time]");
  const stop = () => widget.page.getByRole("button", { name: "Stop recording" });

  beforeAll(async () => {
    widget = await session.open("/recorder-widget", { window: "recorder-widget", viewport: { width: 320, height: 56 } });
  });

  it("shows Recording, 0:00 and a disabled Stop while nothing records, on a transparent page", async () => {
    await stop().waitFor();
    expect(await label().textContent()).toBe("Recording");
    expect(await time().textContent()).toBe("0:00");
    expect(await stop().isDisabled()).toBe(true);
    const backgrounds = await widget.page.evaluate(() => [
      getComputedStyle(document.documentElement).backgroundColor,
      getComputedStyle(document.body).backgroundColor,
    ]);
    expect(backgrounds).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    await screenshot(widget.page, "51-widget-idle");
    expectOwnCommandsOnly("recorder-widget", widget);
  });

  it.skipIf(process.env.VELMORA_TEST_SERVICES !== "1")(
    "follows a recording started from the main window, stops it, and stops a second one",
    async () => {
      const giveBack = await takeMicrophone();
      try {
        for (const round of [1, 2]) {
          await session.invoke("start_recording_default");
          await expect.poll(() => stop().isEnabled(), { timeout: scaled(60_000) }).toBe(true);
          expect(await label().textContent()).toBe("Recording");
          await expect.poll(() => time().textContent(), { timeout: scaled(20_000) }).not.toBe("0:00");
          if (round === 1) await screenshot(widget.page, "51-widget-recording");
          // Every label from the click on: the refresh, which finds the back end still
          // recording until the recording is finalised, never brings "Recording" back.
          // Changes before the click (the running time ticks every second) are not counted.
          await widget.page.evaluate(() => {
            const seen: string[] = [];
            (window as unknown as { __labels: string[] }).__labels = seen;
            let clicked = false;
            document.addEventListener(
              "click",
              (event) => {
                if ((event.target as Element | null)?.closest?.("[aria-label='Stop recording']")) clicked = true;
              },
              true,
            );
            const look = () => {
              if (!clicked) return;
              const text = document.querySelector("[data-widget-label]")?.textContent ?? "";
              const stop = document.querySelector("button[aria-label='Stop recording']") as HTMLButtonElement | null;
              seen.push(stop && !stop.disabled ? `${text} (Stop usable)` : text);
            };
            new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
          });
          await stop().click();
          await expect.poll(() => isRecording(), { timeout: scaled(60_000) }).toBe(false);
          await expect.poll(() => stop().isDisabled()).toBe(true);
          expect(await label().textContent()).not.toBe("Recording");
          const labels = await widget.page.evaluate(() => (window as unknown as { __labels: string[] }).__labels);
          expect(labels).toContain("Saving recording...");
          expect(labels.filter((text) => text.startsWith("Recording") || text.endsWith("(Stop usable)"))).toEqual([]);
        }
      } finally {
        if (await isRecording()) await session.invoke("stop_recording_and_finalize").catch(() => {});
        await giveBack();
      }
      expect(widget.commands.filter((c) => c === "stop_recording_and_finalize")).toHaveLength(2);
      expectOwnCommandsOnly("recorder-widget", widget);
    },
    // The shared virtual microphone may be held by another file's recording first.
    MICROPHONE_WAIT_MS + scaled(60_000),
  );
});

// The prompt windows' size on the desktop.
const PROMPT_WINDOW = { width: 340, height: 84 };

// The prompt's lines as laid out: whether each shows whole, and whether the question
// lies inside the pill.
function promptFit(page: WatchedPage["page"], text: string) {
  return page.evaluate(async (text) => {
    await document.fonts.ready;
    const whole = (el: Element | null) => !!el && el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight + 1;
    const question = [...document.querySelectorAll("[data-pill] span")].find((el) => el.textContent === text) ?? null;
    const pill = document.querySelector("[data-pill]")?.getBoundingClientRect();
    const q = question?.getBoundingClientRect();
    return {
      question: question?.textContent,
      questionWhole: whole(question),
      questionInside: !!pill && !!q && q.left >= pill.left && q.right <= pill.right && q.top >= pill.top && q.bottom <= pill.bottom,
      reasonWhole: whole(document.querySelector("[data-prompt-reason]")),
    };
  }, text);
}

describe("the prompts at their window size (340 x 84), light and dark", () => {
  it.each([
    ["/recording-prompt", "recording-prompt", "Record this meeting?", "Meeting audio detected"],
    ["/stop-recording-prompt", "stop-recording-prompt", "Stop the recording?", "Meeting audio is no longer detected"],
  ])("%s shows its question and its fallback reason whole", async (path, window, question, reason) => {
    for (const colorScheme of ["light", "dark"] as const) {
      const prompt = await session.open(path, { window, viewport: PROMPT_WINDOW, colorScheme });
      const { page } = prompt;
      await page.getByText(reason).waitFor();
      expect(await promptFit(page, question)).toEqual({ question, questionWhole: true, questionInside: true, reasonWhole: true });
      await screenshot(page, `67-${window}-${colorScheme}`);
      expectOwnCommandsOnly(window, prompt);
      await prompt.close();
    }
  });

  it("cuts only a long reason, after two lines, and keeps it whole on hover", async () => {
    const prompt = await session.open("/recording-prompt", { window: "recording-prompt", viewport: PROMPT_WINDOW, beforeLoad: watchEventStream });
    const { page } = prompt;
    const reason = "Detected Zoom, Google Chrome, Microsoft Teams, Slack, Discord and a browser tab with a call";
    await page.getByText("Meeting audio detected").waitFor();
    await eventStreamListening(page, ["meeting-detected"]);
    await session.invoke("testhost_emit_event", {
      event: "meeting-detected",
      payload: { platform: "Zoom", apps: ["Zoom"], reason, confidence: 0.8, prompt_key: "zoom" },
      window: "recording-prompt",
    });
    await page.locator("[data-prompt-platform]", { hasText: "Zoom detected" }).waitFor();
    expect(await promptFit(page, "Record this meeting?")).toMatchObject({ question: "Record this meeting?", questionWhole: true, questionInside: true, reasonWhole: false });
    expect(await page.locator("[data-prompt-reason]").getAttribute("title")).toBe(reason);
    await prompt.close();
  });
});

describe("the recording prompt", () => {
  it("reads the fallback lines with no detection, dismisses with no key, and is usable again after the next detection", async () => {
    const prompt = await session.open("/recording-prompt", { window: "recording-prompt", viewport: PROMPT_WINDOW, beforeLoad: watchEventStream });
    const { page } = prompt;
    await page.getByText("Record this meeting?").waitFor();
    await page.getByText("Meeting audio detected").waitFor();
    // The lines are drawn before the page has subscribed; the detection is sent after.
    await eventStreamListening(page, ["meeting-detected"]);
    expect(await page.locator("[data-prompt-platform]").textContent()).toBe("Meeting detected");
    await screenshot(page, "51-recording-prompt");
    const dismissed = page.waitForRequest((r) => new URL(r.url()).pathname === "/invoke" && r.postDataJSON().cmd === "dismiss_recording_prompt");
    await page.getByRole("button", { name: "Dismiss recording prompt" }).click();
    expect((await dismissed).postDataJSON().args).toEqual({ promptKey: null });
    await expect.poll(() => page.getByRole("button", { name: "Dismiss recording prompt" }).isDisabled()).toBe(true);
    await session.invoke("testhost_emit_event", {
      event: "meeting-detected",
      payload: { platform: "Zoom", apps: ["Zoom", "Chrome"], reason: "Detected Zoom, Chrome", confidence: 0.8, prompt_key: "zoom|chrome" },
      window: "recording-prompt",
    });
    await page.getByText("Detected Zoom, Chrome").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Dismiss recording prompt" }).isEnabled()).toBe(true);
    expect(await page.locator("[data-prompt-platform]").textContent()).toBe("Zoom detected");
    expectOwnCommandsOnly("recording-prompt", prompt);
  });
});

describe("the stop prompt", () => {
  it("offers usable buttons again when shown a second time after Keep recording", async () => {
    const prompt = await session.open("/stop-recording-prompt", { window: "stop-recording-prompt", viewport: PROMPT_WINDOW, beforeLoad: watchEventStream });
    const { page } = prompt;
    await page.getByText("Stop the recording?").waitFor();
    await page.getByText("Meeting audio is no longer detected").waitFor();
    await eventStreamListening(page, ["stop-recording-prompt-updated"]);
    await page.getByRole("button", { name: "Keep recording" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Keep recording" }).isDisabled()).toBe(true);
    await session.invoke("testhost_emit_event", {
      event: "stop-recording-prompt-updated",
      payload: { reason: "You have been recording for 120 minutes", recording_minutes: 120 },
      window: "stop-recording-prompt",
    });
    await page.getByText("You have been recording for 120 minutes").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Keep recording" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: /Stop$/ }).isEnabled()).toBe(true);
    await screenshot(page, "51-stop-prompt");
    expectOwnCommandsOnly("stop-recording-prompt", prompt);
  });
});

// Holds the page's status call until `release`, then answers it with what `stale` makes
// of the host's answer: a status read before the event that the test sends meanwhile.
async function holdStatus(page: Page, stale: (status: Record<string, unknown>) => Record<string, unknown>) {
  let asked!: () => void;
  let release!: () => void;
  const requested = new Promise<void>((resolve) => (asked = resolve));
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/invoke", async (route) => {
    if (route.request().postDataJSON()?.cmd !== "get_meeting_detection_status") return route.fallback();
    asked();
    await released;
    const response = await route.fetch();
    const answer = (await response.json()) as { ok: Record<string, unknown> };
    await route.fulfill({ response, json: { ok: stale(answer.ok) } });
  });
  return { requested, release };
}

describe("the prompts while their status is on its way", () => {
  it.each([
    [
      "/recording-prompt",
      "meeting-detected",
      { platform: "Zoom", apps: ["Zoom"], reason: "Detected Zoom", confidence: 0.8, prompt_key: "zoom" },
      "Detected Zoom",
      { last_detection: { platform: "Teams", apps: ["Teams"], reason: "Detected Teams", confidence: 0.8, prompt_key: "teams" } },
    ],
    [
      "/stop-recording-prompt",
      "stop-recording-prompt-updated",
      { reason: "You have been recording for 120 minutes", recording_minutes: 120 },
      "You have been recording for 120 minutes",
      { stop_prompt_reason: "Meeting audio ended" },
    ],
  ])("%s shows the event sent before its status answered, and keeps it after", async (path, event, payload, shown, before) => {
    let status!: Awaited<ReturnType<typeof holdStatus>>;
    const window = path.slice(1);
    const prompt = await session.open(path, {
      window,
      viewport: PROMPT_WINDOW,
      beforeLoad: async (page) => (status = await holdStatus(page, (answer) => ({ ...answer, ...before }))),
    });
    const { page } = prompt;
    try {
      await status.requested;
      await session.invoke("testhost_emit_event", { event, payload, window });
      await page.getByText(shown).waitFor();
      const answered = page.waitForEvent("requestfinished", (r) => new URL(r.url()).pathname === "/invoke" && r.postDataJSON().cmd === "get_meeting_detection_status");
      status.release();
      await answered;
      // Read after the status's answer has reached the page (the order of the two is
      // checked step by step in the unit tests).
      expect(await page.locator("[data-prompt-reason]").textContent()).toBe(shown);
      expectOwnCommandsOnly(window, prompt);
    } finally {
      // A status still held when the test failed is let go with the page.
      await page.unrouteAll({ behavior: "ignoreErrors" });
      status.release();
      await prompt.close();
    }
  });
});
