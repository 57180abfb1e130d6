// What the recording page shows when the recordings folder's disk fills, with the events
// a real test host sends in that case (emitted here, so no disk needs to fill): the
// notice that saving failed, with how long the recording can go on and where space is
// needed, replaced by the one that saving resumed; and after a stop that could not save
// the audio, a notice of what the meeting folder keeps (and the data folder, where the
// meeting folder refused the last of it) and what was lost, the progress panel's
// failure, and no meeting stored. Light and dark.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot, settledNotices } from "./support/browser";
import { type Session, startSession } from "./support/session";

let session: Session;
let light: WatchedPage;
let dark: WatchedPage;

const FAILED = "Recording audio could not be saved to disk. Check that you have enough free disk space.";
const FAILED_DETAIL =
  "The recording goes on and keeps its audio in memory for up to 29 minutes 30 seconds more; it is saved as soon as " +
  "there is free space in the recordings folder (/home/me/Music/Velmora Recordings).";
const RESUMED = "Recording audio is being saved to disk again";

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  light = await session.open("/recording", { colorScheme: "light" });
  dark = await session.open("/recording", { colorScheme: "dark" });
  for (const { page } of [light, dark]) await page.locator("[data-recording-controls]").waitFor();
});

afterAll(async () => {
  await session?.stop();
});

async function emit(event: string, payload: unknown) {
  await session.invoke("testhost_emit_event", { event, payload, window: "main" });
}

const notices = (page: Page) => page.locator("[data-sonner-toast]");

// Both pages once their notices have come to rest, as a person sees them.
async function screenshots(name: string) {
  for (const [watched, theme] of [
    [light, "light"],
    [dark, "dark"],
  ] as const) {
    await watched.page.locator('[data-sonner-toast][data-mounted="true"]').first().waitFor();
    await settledNotices(watched.page);
    await screenshot(watched.page, `${name}-${theme}`);
  }
}

describe("a full disk during a recording", () => {
  it("tells once that saving failed, and replaces that with the news that it resumed", async () => {
    await emit("recording-error", { actionable: true, description: FAILED_DETAIL, error: "save_failed", userMessage: FAILED });
    for (const { page } of [light, dark]) {
      await notices(page).filter({ hasText: FAILED }).waitFor();
      await expect.poll(() => notices(page).filter({ hasText: FAILED_DETAIL }).count()).toBe(1);
    }
    await screenshots("full-disk-saving-failed");

    await emit("recording-save-resumed", {
      description: "The 1 minute 30 seconds of audio kept in memory are saved.",
      userMessage: RESUMED,
    });
    for (const { page } of [light, dark]) {
      await notices(page).filter({ hasText: RESUMED }).waitFor();
      await expect.poll(() => notices(page).filter({ hasText: FAILED }).count(), { timeout: scaled(5_000) }).toBe(0);
    }
    await screenshots("full-disk-saving-resumed");
    expect(light.problems).toEqual([]);
    expect(dark.problems).toEqual([]);
  });

  // The events of a post-call stop whose finalisation could not save the audio, as the
  // back end sends them: its last progress, the stop with its save failure, the end.
  async function stopThatCouldNotSave(folder: string, name: string, failure: object): Promise<void> {
    await emit("recording-shutdown-progress", {
      message: "Recording stopped, but its audio could not be saved",
      progress: 100,
      stage: "complete",
    });
    await emit("recording-stopped", {
      folder_path: folder,
      meeting_name: name,
      message: "Recording stopped - frontend will save after all transcripts received",
      processing_mode: "post_call",
      save_failure: failure,
    });
    await emit("recording-stop-complete", true);
  }

  it("after a stop that could not save the audio, says what is kept and stores no meeting", async () => {
    const failure = {
      checkpoints_folder: "/home/me/Music/Velmora Recordings/Standup_2026-03-07_14-05/.checkpoints",
      error:
        "Failed to finalize audio: Failed to write /home/me/Music/Velmora Recordings/Standup_2026-03-07_14-05/.checkpoints/audio_chunk_001.mp4: No space left on device",
      kept_checkpoints: [{ file: "audio_chunk_000.mp4", seconds: 30.0 }],
      kept_seconds: 30.0,
      unwritten_seconds: 95.2,
    };
    await stopThatCouldNotSave("/home/me/Music/Velmora Recordings/Standup_2026-03-07_14-05", "Standup", failure);
    for (const { page } of [light, dark]) {
      const notice = notices(page).filter({ hasText: "The recording's audio could not be saved" });
      await notice.waitFor();
      await expect.poll(() => notice.filter({ hasText: "keeps 30 seconds of its audio for recovery" }).count()).toBe(1);
      await expect.poll(() => notice.filter({ hasText: "1 minute 35 seconds could not be written to disk." }).count()).toBe(1);
      const panel = page.locator('[data-progress-panel="error"]');
      await panel.waitFor();
      expect(await panel.textContent()).toContain("The recording's audio could not be saved");
    }
    await screenshots("full-disk-stop-not-saved");
    // The notice comes from the stop that stores nothing.
    expect(light.commands).not.toContain("api_save_transcript");
    expect(dark.commands).not.toContain("api_save_transcript");
    expect(await session.invoke("api_get_meetings")).toEqual([]);
    expect(light.problems).toEqual([]);
    expect(dark.problems).toEqual([]);
  });

  it("after a stop whose last audio the meeting folder refused, says where the data folder keeps it", async () => {
    const meeting = "/home/me/Music/Velmora Recordings/Retro_2026-03-07_15-10";
    const failure = {
      checkpoints_folder: `${meeting}/.checkpoints`,
      error: `Failed to finalize audio: Failed to write ${meeting}/.checkpoints/audio_chunk_002.mp4: No space left on device`,
      kept_checkpoints: [
        { file: "audio_chunk_000.mp4", seconds: 30.0 },
        { file: "audio_chunk_001.mp4", seconds: 30.0 },
      ],
      kept_seconds: 60.0,
      kept_elsewhere: { folder: "/home/me/.local/share/com.velmora.app/recording_checkpoints/Retro_2026-03-07_15-10", seconds: 12.4 },
      unwritten_seconds: 0,
    };
    await stopThatCouldNotSave(meeting, "Retro", failure);
    for (const { page } of [light, dark]) {
      const notice = notices(page).filter({ hasText: "keeps 1 minute of its audio for recovery" });
      await notice.waitFor();
      await expect.poll(() => notice.filter({ hasText: "Velmora's data folder keeps 12 seconds more of it" }).count()).toBe(1);
      expect(await notice.textContent()).not.toContain("could not be written to disk");
    }
    await screenshots("full-disk-stop-kept-in-data-folder");
    expect(await session.invoke("api_get_meetings")).toEqual([]);
    expect(light.problems).toEqual([]);
    expect(dark.problems).toEqual([]);
  });
});
