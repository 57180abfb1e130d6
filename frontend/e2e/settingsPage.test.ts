// The settings page on a real test host with the virtual audio devices: the tab from
// the address, the General and Beta tabs, the recording preferences, the device
// chooser and the background recorder, each change read back through the back end's
// commands or its files.
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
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

const activeTab = (page: Page) => page.locator('[role="tab"][aria-selected="true"]').getAttribute("data-tab");
const toggle = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });
const checked = async (page: Page, name: string) => (await toggle(page, name).getAttribute("aria-checked")) === "true";

interface RecordingPreferences {
  auto_save: boolean;
  processing_mode: string;
  preferred_mic_device: string | null;
  preferred_system_device: string | null;
}
const preferences = () => session.invoke("get_recording_preferences") as Promise<RecordingPreferences>;
// Long enough for a reloaded page to load its data.
const LOAD = { timeout: scaled(15_000) };
const background = () => session.invoke("get_background_recording_settings") as Promise<Record<string, unknown>>;

async function openTab(path: string): Promise<WatchedPage> {
  const watched = await session.open(path, { colorScheme: "light" });
  await watched.page.locator('[role="tablist"]').waitFor();
  return watched;
}

describe("the page frame", () => {
  // One test a case: each opens a page of its own, which a busy machine makes slow.
  const cases: [string, string][] = [
    ["/settings", "general"],
    ["/settings?tab=nonsense", "general"],
    ["/settings?tab=Transcriptionmodels", "Transcriptionmodels"],
    ["/settings?tab=beta", "beta"],
  ];
  it.each(cases)("%s opens the %s tab", async (path, tab) => {
    const { page, problems, close } = await openTab(path);
    expect(await activeTab(page), path).toBe(tab);
    expect(problems, path).toEqual([]);
    await close();
  });

  it("scrolls to the templates when the address asks for them", async () => {
    const { page, problems, close } = await openTab("/settings?tab=summaryModels&section=templates");
    const section = page.locator("[data-templates-section]");
    await page.locator("[data-template-list] [data-template]").first().waitFor();
    await expect.poll(async () => (await section.boundingBox())?.y ?? 9999).toBeLessThan(250);
    expect(problems).toEqual([]);
    await close();
  });
});

describe("the sticky header", () => {
  // Scrolls the content area to its end and measures Back, the title and the tab row:
  // each stays whole inside the window, at the top of the content area.
  const tabs: [string, string][] = [
    ["recording", "Save audio recordings"],
    ["summaryModels", "Summary instructions"],
  ];
  it.each(tabs)("keeps Back, the title and the tabs in view at the end of the %s tab", async (tab, loaded) => {
    const { page, problems, close } = await openTab(`/settings?tab=${tab}`);
    await page.getByText(loaded, { exact: true }).first().waitFor(LOAD);
    const main = page.locator("main");
    // Long enough to scroll at 1280 x 800.
    const [scrollHeight, clientHeight] = await main.evaluate((el) => [el.scrollHeight, el.clientHeight]);
    expect(scrollHeight).toBeGreaterThan(clientHeight + 200);
    await main.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(() => main.evaluate((el) => el.scrollTop), LOAD).toBeGreaterThan(200);
    const mainTop = (await main.boundingBox())!.y;
    for (const part of [
      page.getByRole("button", { name: "Back" }),
      page.getByRole("heading", { name: "Settings", level: 1 }),
      page.locator('[role="tablist"]'),
    ]) {
      const box = (await part.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(mainTop);
      expect(box.y + box.height).toBeLessThan(200);
    }
    // The tab row stays usable where it is: the Beta tab opens from there.
    await page.getByRole("tab", { name: "Beta" }).click();
    expect(await activeTab(page)).toBe("beta");
    await main.evaluate((el) => el.scrollTo(0, 0));
    await page.getByRole("tab", { name: tab === "recording" ? "Recordings" : "Summary" }).click();
    await page.getByText(loaded, { exact: true }).first().waitFor(LOAD);
    await main.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await screenshot(page, `67-settings-${tab}-scrolled`);
    expect(problems).toEqual([]);
    await close();
  });
});

describe("the General and Beta tabs", () => {
  it("shows the recordings folder and stores the notifications switch in both recording notices", async () => {
    const { page, problems, close } = await openTab("/settings");
    const folder = (await session.invoke("get_default_recordings_folder_path")) as string;
    await page.getByText(folder, { exact: true }).waitFor();
    // A fresh back end shows neither recording notice.
    await expect.poll(() => checked(page, "Notifications"), LOAD).toBe(false);
    await toggle(page, "Notifications").click();
    await expect
      .poll(async () => ((await session.invoke("get_notification_settings")) as { notification_preferences: Record<string, boolean> }).notification_preferences)
      .toMatchObject({ show_recording_started: true, show_recording_stopped: true });
    await page.getByRole("radio", { name: "Dark" }).click();
    expect(await page.evaluate(() => localStorage.getItem("themeMode"))).toBe("dark");
    await screenshot(page, "53-general-dark");
    await page.reload();
    await toggle(page, "Notifications").waitFor();
    expect(await checked(page, "Notifications")).toBe(true);
    expect(problems).toEqual([]);
    await close();
  });

  it("switches a beta feature off in the page's storage", async () => {
    const { page, problems, close } = await openTab("/settings?tab=beta");
    expect(await checked(page, "Import Audio & Retranscribe")).toBe(true);
    await toggle(page, "Import Audio & Retranscribe").click();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("betaFeatures"))) ?? "{}")).toMatchObject({ importAndRetranscribe: false });
    expect(problems).toEqual([]);
    await close();
  });
});

describe("the Recordings tab", () => {
  let current: WatchedPage;
  beforeAll(async () => {
    current = await openTab("/settings?tab=recording");
    await toggle(current.page, "Save audio recordings").waitFor();
  });
  afterAll(() => current?.close());

  it("keeps audio saving on and locked in post-call mode even with auto_save stored false", async () => {
    const prefs = await preferences();
    await session.invoke("set_recording_preferences", { preferences: { ...prefs, auto_save: false, processing_mode: "post_call" } });
    const { page } = current;
    await page.reload();
    await toggle(page, "Save audio recordings").waitFor();
    expect(await checked(page, "Save audio recordings")).toBe(true);
    expect(await toggle(page, "Save audio recordings").isDisabled()).toBe(true);
    await page.getByText("File format: MP4 files").waitFor();
    await screenshot(page, "53-recordings-light");
  });

  it("live transcription on keeps auto_save; off stores post-call with auto_save true", async () => {
    const { page } = current;
    await toggle(page, "Live transcription (beta)").click();
    await expect.poll(preferences).toMatchObject({ processing_mode: "live_beta", auto_save: false });
    expect(await checked(page, "Save audio recordings")).toBe(false);
    await page.getByText('Audio saving is off. Enable "Save audio recordings" to keep your meeting audio.').waitFor();
    await toggle(page, "Live transcription (beta)").click();
    await expect.poll(preferences).toMatchObject({ processing_mode: "post_call", auto_save: true });
  });

  it("stores the chosen microphone as its device value and Default as null", async () => {
    const { page } = current;
    await page.getByRole("combobox", { name: "Microphone" }).click();
    await page.getByRole("option", { name: "Virtual_Microphone", exact: true }).click();
    await expect.poll(async () => (await preferences()).preferred_mic_device).toBe("Virtual_Microphone (input)");
    await page.getByRole("combobox", { name: "Microphone" }).click();
    await page.getByRole("option", { name: "Default Microphone" }).click();
    await expect.poll(async () => (await preferences()).preferred_mic_device).toBeNull();
    await page.getByText("Microphone: Default, System Audio: Default").first().waitFor();
    expect(await page.locator("[data-capture-method]").count()).toBe(0);
  });

  it("writes the recording-start reminder into preferences.json", async () => {
    const { page } = current;
    expect(await checked(page, "Recording start notification")).toBe(true);
    await toggle(page, "Recording start notification").click();
    await page.getByText("Preference saved", { exact: true }).first().waitFor();
    const stored = JSON.parse(await readFile(join(session.host.dataDir, "preferences.json"), "utf8"));
    expect(stored.show_recording_notification).toBe(false);
    await page.reload();
    await expect.poll(() => checked(page, "Recording start notification"), LOAD).toBe(false);
  });

  // Each number field's bound on leaving it, one test a case (each reloads the page).
  const bounds: [string, string, string, number][] = [
    ["Auto-stop grace period", "auto_stop_grace_seconds", "3", 5],
    ["Auto-stop grace period", "auto_stop_grace_seconds", "0", 90],
    ["Auto-stop grace period", "auto_stop_grace_seconds", "", 90],
    ["Detection poll interval", "meeting_detection_poll_seconds", "0", 5],
    ["Prompt cooldown", "prompt_cooldown_seconds", "12", 30],
    ["Long recording reminder", "long_recording_reminder_minutes", "", 0],
  ];
  it.each(bounds)("%s (%s) left with %j stores %i", async (label, field, typed, saved) => {
    const { page } = current;
    // A value apart from the expected one first, so the poll sees this save.
    await session.invoke("set_background_recording_settings", { settings: { ...(await background()), [field]: saved + 7 } });
    await page.reload();
    const input = page.getByRole("spinbutton", { name: label });
    await expect.poll(() => input.inputValue(), { ...LOAD, message: `${label} loads` }).toBe(String(saved + 7));
    await input.fill(typed);
    await input.blur();
    await expect.poll(async () => (await background())[field], { ...LOAD, message: `${label} left with ${JSON.stringify(typed)}` }).toBe(saved);
    await expect.poll(() => input.inputValue()).toBe(String(saved));
  });

  it("saves app lists trimmed without empty lines, the box keeping the typed text", async () => {
    const { page } = current;
    const box = page.getByRole("textbox", { name: "Blocked audio apps" });
    const typed = "  spotify  \n\n\t\nvlc\n";
    await box.fill(typed);
    await box.blur();
    await expect.poll(async () => (await background()).blocked_detection_apps).toEqual(["spotify", "vlc"]);
    expect(await box.inputValue()).toBe(typed);
  });

  it("detection off disables its three switches and keeps their values", async () => {
    const { page } = current;
    await session.invoke("set_background_recording_settings", {
      settings: { ...(await background()), meeting_detection_enabled: true, recording_prompt_enabled: false, stop_prompt_enabled: true },
    });
    await page.reload();
    await toggle(page, "Meeting detection").waitFor();
    await toggle(page, "Meeting detection").click();
    await expect.poll(async () => (await background()).meeting_detection_enabled).toBe(false);
    for (const name of ["Recording prompt", "Auto-stop detected meetings", "Ask to stop after meetings"]) {
      await expect.poll(() => toggle(page, name).isDisabled(), { message: name }).toBe(true);
    }
    expect(await checked(page, "Recording prompt")).toBe(false);
    expect(await checked(page, "Ask to stop after meetings")).toBe(true);
    expect(await background()).toMatchObject({ recording_prompt_enabled: false, stop_prompt_enabled: true });
  });

  it("shows the back end's text when it refuses a change", async () => {
    const { page } = current;
    // A file where the autostart folder belongs: switching launch at login is refused.
    await mkdir(join(session.host.dataDir, "config"), { recursive: true });
    await writeFile(join(session.host.dataDir, "config", "autostart"), "not a folder");
    await toggle(page, "Launch at login").click();
    await page.getByText("Failed to save background recorder settings").first().waitFor();
    await page.getByText(/^Failed to enable launch at login: /).first().waitFor();
    expect((await background()).launch_at_login).toBe(false);
    expect(current.problems).toEqual([]);
  });
});
