// The recording page while a running recording misses its device, on a real test host
// whose recording answers are stood in for by routes (the back end's own road, a virtual
// microphone unloaded and loaded again, is tested beside the program): the alert while
// nothing is captured, the milder one while system audio goes on, and the notice when
// the device is back, in light and dark.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type WatchedPage, screenshot } from "./support/browser";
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

const MICROPHONE = { device_name: "Virtual_Microphone", device_type: "Microphone" };

// A recording that runs for the page: the answers it polls come from `capture()`.
async function recordingPage(colorScheme: "light" | "dark", capture: () => unknown): Promise<WatchedPage> {
  return session.open("/recording", {
    colorScheme,
    beforeLoad: (page: Page) =>
      page.route("**/invoke", async (route) => {
        const { cmd } = JSON.parse(route.request().postData() ?? "{}");
        const answers: Record<string, () => unknown> = {
          is_recording: () => true,
          get_recording_state: () => ({
            is_recording: true,
            is_paused: false,
            is_active: true,
            recording_duration: 42,
            active_duration: 42,
            total_pause_duration: 0,
            current_pause_duration: null,
          }),
          get_capture_status: capture,
        };
        if (!(cmd in answers)) return route.continue();
        await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: answers[cmd]() }) });
      }),
  });
}

describe("the recording page while a device is missing", () => {
  it.each(["light", "dark"] as const)("says that nothing is captured and when the device is back (%s)", async (scheme) => {
    let capture: unknown = { capturing: false, missing_devices: [MICROPHONE] };
    const watched = await recordingPage(scheme, () => capture);
    const { page } = watched;
    const alert = page.locator('[data-capture-warning="nothing"]');
    await alert.waitFor();
    expect(await alert.innerText()).toContain("Nothing is being captured");
    expect(await alert.innerText()).toContain(
      "The microphone Virtual_Microphone is disconnected. The recording keeps running and continues with it as soon as it is back.",
    );
    await page.getByRole("button", { name: "Stop recording" }).waitFor();
    await screenshot(page, `70-capture-nothing-${scheme}`);

    // System audio comes back first; the microphone is still away.
    capture = { capturing: true, missing_devices: [MICROPHONE] };
    const partial = page.locator('[data-capture-warning="partial"]');
    await partial.waitFor();
    expect(await partial.innerText()).toContain("Microphone disconnected");
    await screenshot(page, `71-capture-partial-${scheme}`);

    capture = { capturing: true, missing_devices: [] };
    await page.getByText("Virtual_Microphone is back").waitFor();
    expect(await page.locator("[data-capture-warning]").count()).toBe(0);
    await screenshot(page, `72-capture-back-${scheme}`);
    expect(watched.problems).toEqual([]);
    await watched.close();
  });
});
