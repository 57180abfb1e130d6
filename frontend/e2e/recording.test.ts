// The recording page on a real test host with the virtual devices and the stand-in speech
// model: starts refused without a model, the post-call and live roads from Start to the
// stored meeting, one meeting for two stop triggers, a stop that saves nothing, a failed
// save kept for recovery and recovered with its audio, the recovery store's limits, and a
// meeting folder that is a link refused by the recovery.
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { createHash } from "node:crypto";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFailed } from "vitest";
import { installSpeechStandins, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot, settledNotices } from "./support/browser";
import { takeMicrophone } from "./support/microphone";
import { clearRecovery, recoveryMeetings, reloadWithoutDialogMark, seedRecovery } from "./support/recovery";
import { type Session, startSession } from "./support/session";

const SPEECH = resolve(__dirname, "../../tests/fixtures/vad_speech_16k.wav");
const DAY = 86_400_000;

let session: Session;
let current: WatchedPage;
let scratch: string;

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-recording-"));
  session = await startSession({ args: ["--manifest", await writeStandinManifest(scratch)] });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/recording", { colorScheme: "light", permissions: ["clipboard-read", "clipboard-write"] });
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const controls = (page: Page) => page.locator("[data-recording-controls]");
const startButton = (page: Page) => controls(page).getByRole("button", { name: "Start recording" });
const stopButton = (page: Page) => controls(page).getByRole("button", { name: "Stop recording" });

// Every file under `folder` with its SHA-256, by path relative to it.
async function listing(folder: string, prefix = ""): Promise<Record<string, string>> {
  const entries: Record<string, string> = {};
  for (const entry of await readdir(join(folder, prefix), { withFileTypes: true })) {
    const name = join(prefix, entry.name);
    if (entry.isDirectory()) Object.assign(entries, await listing(folder, name));
    else
      entries[name] = createHash("sha256")
        .update(await readFile(join(folder, name)))
        .digest("hex");
  }
  return entries;
}

async function meetings(): Promise<{ id: string; title: string }[]> {
  return (await session.invoke("api_get_meetings")) as { id: string; title: string }[];
}

async function setMode(mode: "post_call" | "live_beta") {
  const preferences = (await session.invoke("get_recording_preferences")) as Record<string, unknown>;
  await session.invoke("set_recording_preferences", { preferences: { ...preferences, processing_mode: mode } });
}

// Collects every progress line and status the page shows, however briefly.
async function watchProgress(page: Page) {
  await page.evaluate(() => {
    const seen = new Set<string>();
    (window as unknown as { __progress: Set<string> }).__progress = seen;
    const look = () => document.querySelectorAll("[data-progress]").forEach((el) => seen.add(el.textContent?.trim() ?? ""));
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const progressSeen = (page: Page) => page.evaluate(() => [...(window as unknown as { __progress: Set<string> }).__progress]);

function playSpeech(): Promise<void> {
  return new Promise((done, fail) => {
    const player = spawn("paplay", ["--device=mic_feed", SPEECH], { stdio: "ignore" });
    player.once("exit", (code) => (code === 0 ? done() : fail(new Error(`paplay ended with ${code}`))));
    player.once("error", fail);
  });
}

function update(sequence: number, start: number, text: string) {
  return {
    text,
    timestamp: "10:00:00",
    source: "Audio",
    sequence_id: sequence,
    chunk_start_time: start,
    is_partial: false,
    confidence: 0.9,
    audio_start_time: start,
    audio_end_time: start + 1,
    duration: start + 1,
  };
}

async function emit(event: string, payload: unknown) {
  await session.invoke("testhost_emit_event", { event, payload, window: "main" });
}

async function startRecording(page: Page) {
  await startButton(page).click();
  await stopButton(page).waitFor({ timeout: scaled(30_000) });
}

describe("starting without a speech model", () => {
  it("shows the install notice and never sends the start command, also for an automatic start", async () => {
    const { page } = current;
    await startButton(page).waitFor();
    await startButton(page).click();
    await page.getByText("Install the transcription model first").waitFor();
    await page.evaluate(() => window.sessionStorage.setItem("autoStartRecording", "true"));
    await page.reload();
    await page.getByText("Install the transcription model first").waitFor();
    expect(await page.evaluate(() => window.sessionStorage.getItem("autoStartRecording"))).toBeNull();
    expect(current.commands).not.toContain("start_recording_with_devices_and_meeting");
    expect(await session.invoke("is_recording")).toBe(false);
    await screenshot(page, "52-recording-idle-light");
    expect(current.problems).toEqual([]);
  });
});

describe("recording from the page", () => {
  let giveBack: (() => Promise<void>) | null = null;
  beforeAll(async () => {
    await installSpeechStandins(session.host.dataDir);
    giveBack = await takeMicrophone();
  });
  afterAll(async () => {
    await giveBack?.();
  });
  // A test that failed mid-recording leaves no recording to the next.
  afterEach(async () => {
    if (await session.invoke("is_recording")) {
      await session.invoke("stop_recording", { args: { save_path: join(scratch, "left-over.wav") } });
    }
  });

  it("post-call: Start, speech, Stop; finalised and saved, the meeting opened for a summary, the recovery record saved", async () => {
    const { page } = current;
    await setMode("post_call");
    await page.reload();
    await watchProgress(page);
    await startRecording(page);
    await page.getByText("Recording active").waitFor();
    await page.getByText("🔴 Recording Started").waitFor();
    await playSpeech();
    await screenshot(page, "52-recording-running-light");
    await stopButton(page).click();
    const notice = page.getByText(/^\d+ transcript segments generated\.$/);
    await notice.waitFor({ timeout: scaled(120_000) });
    const count = Number((await notice.textContent())?.split(" ")[0]);
    await page.waitForURL(/\/meeting-details\?id=.+&source=recording&promptSummary=1$/, { timeout: scaled(10_000) });
    const id = new URL(page.url()).searchParams.get("id") ?? "";
    const meeting = (await session.invoke("api_get_meeting", { meetingId: id })) as { transcripts: unknown[] };
    expect(meeting.transcripts).toHaveLength(count);
    expect(await progressSeen(page)).toEqual(expect.arrayContaining(["Finalizing transcription...", "Saving transcript..."]));
    const records = await recoveryMeetings(page);
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ savedToSQLite: true });
    expect(records[0].folderPath).toBeTruthy();
    expect(current.problems).toEqual([]);
  });

  it("live: emitted updates show once and ordered, survive a reload, and Stop saves exactly the rows shown", async () => {
    const { page } = current;
    await setMode("live_beta");
    await page.goto(page.url().replace(/\/meeting-details.*$/, "/recording"));
    await startRecording(page);
    await page.getByText("Listening for speech...").waitFor();
    await Promise.all([emit("transcript-update", update(3, 30, "third")), emit("transcript-update", update(1, 10, "first")), emit("transcript-update", update(2, 20, "second"))]);
    await emit("transcript-update", update(2, 20, "second again"));
    const rows = page.locator("[data-segment-text]");
    await expect.poll(() => rows.allTextContents()).toEqual(["first", "second", "third"]);
    // After a reload the list comes back from the back end's history, in order (the back
    // end keeps its own choice among lines of one sequence id).
    await page.reload();
    await expect.poll(() => rows.count(), { timeout: scaled(15_000) }).toBe(3);
    const shown = await rows.allTextContents();
    expect([shown[0], shown[2]]).toEqual(["first", "third"]);
    const before = (await meetings()).length;
    await stopButton(page).click();
    await page.getByText("3 transcript segments saved.").waitFor({ timeout: scaled(30_000) });
    await page.waitForURL(/promptSummary=1$/, { timeout: scaled(10_000) });
    const id = new URL(page.url()).searchParams.get("id") ?? "";
    const meeting = (await session.invoke("api_get_meeting", { meetingId: id })) as { transcripts: { text: string }[] };
    expect(meeting.transcripts.map((t) => t.text)).toEqual(shown);
    expect(await meetings()).toHaveLength(before + 1);
    expect(current.problems).toEqual([]);
  });

  it("the Stop button and an emitted recording-stop-complete together store one meeting", async () => {
    const { page } = current;
    await setMode("post_call");
    await page.goto(page.url().replace(/\/meeting-details.*$/, "/recording"));
    await startRecording(page);
    const before = (await meetings()).length;
    await stopButton(page).click();
    await emit("recording-stop-complete", true);
    await page.waitForURL(/promptSummary=1$/, { timeout: scaled(120_000) });
    // Both triggers have long ended by the time the meeting opened.
    expect(await meetings()).toHaveLength(before + 1);
  });

  it("a stop from outside the page (the background stop) is saved by the window's listener", async () => {
    const { page } = current;
    await page.goto(page.url().replace(/\/meeting-details.*$/, "/recording"));
    await startRecording(page);
    const before = (await meetings()).length;
    await session.invoke("stop_recording_and_finalize");
    await page.waitForURL(/promptSummary=1$/, { timeout: scaled(120_000) });
    expect(await meetings()).toHaveLength(before + 1);
    expect(current.problems).toEqual([]);
  });

  it("a stop that is not to be saved stores nothing and enables Start again", async () => {
    const { page } = current;
    await page.goto(page.url().replace(/\/meeting-details.*$/, "/recording"));
    await startRecording(page);
    const before = (await meetings()).length;
    const saves = () => current.commands.filter((c) => c === "api_save_transcript").length;
    const savesBefore = saves();
    await session.invoke("stop_recording", { args: { save_path: join(scratch, "unused.wav") } });
    await emit("recording-stop-complete", false);
    await expect.poll(() => startButton(page).isEnabled(), { timeout: scaled(15_000) }).toBe(true);
    expect(await meetings()).toHaveLength(before);
    expect(saves()).toBe(savesBefore);
    await clearRecovery(page);
  });

  it("a failed save keeps the recovery record; recovered later, the meeting is stored and its audio transcribed", async () => {
    const { page } = current;
    const database = join(session.host.dataDir, "meeting_minutes.sqlite");
    const sql = (statement: string) => execFileSync("sqlite3", [database, statement]);
    await page.reload();
    await startRecording(page);
    await playSpeech();
    sql("CREATE TRIGGER refuse_meetings BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    const before = (await meetings()).length;
    await stopButton(page).click();
    await page.getByText("Failed to save meeting").waitFor({ timeout: scaled(60_000) });
    expect(await meetings()).toHaveLength(before);
    const record = (await recoveryMeetings(page)).sort((a, b) => b.startTime - a.startTime)[0];
    expect(record).toMatchObject({ savedToSQLite: false });
    sql("DROP TRIGGER refuse_meetings;");

    // The page opens again 20 s later: the record is old enough to be offered. A save
    // slower than 15 s may have offered it on this page already, which marks the dialog
    // as shown for the tab: the page is reloaded without the mark, as a new window would
    // open it.
    await page.clock.install({ time: Date.now() + 20_000 });
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.getByText("We found 1 meeting that was interrupted.", { exact: false }).waitFor();
    await screenshot(page, "52-recovery-dialog-light");
    await dialog.getByRole("button", { name: "Recover", exact: true }).click();
    await page.getByText("Audio recovered; transcribing it now").waitFor();
    await expect.poll(async () => (await meetings()).length).toBe(before + 1);
    const stored = (await meetings()).find((m) => m.title === record.title);
    expect(stored).toBeTruthy();
    expect(existsSync(join(record.folderPath ?? "", "audio.mp4"))).toBe(true);
    expect((await recoveryMeetings(page)).find((m) => m.meetingId === record.meetingId)).toMatchObject({ savedToSQLite: true });
    expect(current.problems).toEqual([]);
  });
});

describe("the recovery store", () => {
  let folders: string;
  // A page of its own: the clock moved for the tests above stays with their page.
  let fresh: WatchedPage;
  beforeEach(() => onTestFailed(() => screenshot(fresh.page, "52-recovery-failed")));
  beforeAll(async () => {
    // The recordings folder, where meetings lie (a transcription works only there).
    folders = join(session.host.dataDir, "Music", "Velmora Recordings");
    await mkdir(folders, { recursive: true });
    fresh = await session.open("/recording", { colorScheme: "light" });
  });

  // A recovery opens the recovered meeting a moment after its notices: waited for and left
  // again, so that the next reload is the recording page's.
  async function backFromTheRecoveredMeeting(page: Page): Promise<void> {
    await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(10_000) });
    await page.goBack();
    await page.waitForURL(/\/recording/);
  }

  // A 440 Hz tone of `seconds` in AAC, as a checkpoint or a finished audio.mp4 holds.
  function writeTone(path: string, seconds: number): void {
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-c:a", "aac", path]);
  }

  async function checkpointFolder(name: string, chunks: number): Promise<string> {
    const folder = join(folders, name);
    await mkdir(join(folder, ".checkpoints"), { recursive: true });
    for (let i = 0; i < chunks; i += 1) {
      writeTone(join(folder, ".checkpoints", `audio_chunk_${String(i).padStart(3, "0")}.mp4`), 1);
    }
    return folder;
  }

  it("offers unsaved records from 15 s to 7 days old, deletes older ones and saved ones after 24 h, and previews 10 lines", async () => {
    const { page } = fresh;
    await clearRecovery(page);
    const now = await page.evaluate(() => Date.now());
    const record = (id: string, age: number, saved = false, count = 0) => ({
      meetingId: id,
      title: `Meeting ${id}`,
      startTime: now - age - 60_000,
      lastUpdated: now - age,
      transcriptCount: count,
      savedToSQLite: saved,
    });
    const linesOf = (meetingId: string, n: number) =>
      Array.from({ length: n }, (_, i) => ({ meetingId, text: `line ${i}`, sequence_id: i, audio_start_time: i * 61 }));
    const lines = [...linesOf("twenty-seconds", 12), ...linesOf("eleven-lines", 11)];
    await seedRecovery(
      page,
      [
        record("ten-seconds", 10_000),
        record("twenty-seconds", 20_000, false, 12),
        record("eleven-lines", 30_000, false, 11),
        record("eight-days", 8 * DAY),
        record("saved-23h", 23 * 3_600_000, true),
        record("saved-25h", 25 * 3_600_000, true),
      ],
      lines,
    );
    // The page's clock stays at the moment the ages count from, so a slow reload cannot
    // age the ten-second record past the 15 s line.
    await page.clock.setFixedTime(now);
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.getByText("We found 2 meetings that were interrupted.", { exact: false }).waitFor();
    expect(await dialog.locator("[data-recoverable]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.recoverable))).toEqual([
      "twenty-seconds",
      "eleven-lines",
    ]);
    await expect.poll(() => dialog.locator("[data-preview-line]").count()).toBe(10);
    await dialog.getByText("... and 2 more transcripts").waitFor();
    expect(await dialog.locator("[data-preview-line]").first().textContent()).toBe("[00:00] line 0");
    await dialog.locator('[data-recoverable="eleven-lines"]').click();
    await dialog.getByText("... and 1 more transcript", { exact: true }).waitFor();
    const left = (await recoveryMeetings(page)).map((m) => m.meetingId).sort();
    expect(left).toEqual(["eleven-lines", "saved-23h", "ten-seconds", "twenty-seconds"]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(fresh.problems).toEqual([]);
  });

  it("rebuilds audio.mp4 from checkpoints and removes them; checkpoints gone: stored without audio, or with the whole audio.mp4 a finished stop left; a failed rebuild keeps them", async () => {
    const { page } = fresh;
    await clearRecovery(page);
    const withAudio = await checkpointFolder("with-audio", 2);
    const gone = join(folders, "gone");
    await mkdir(gone, { recursive: true });
    // A stop that finished its folder before the program ended, its meeting not stored.
    const finished = join(folders, "finished");
    await mkdir(finished, { recursive: true });
    writeTone(join(finished, "audio.mp4"), 2);
    const broken = await checkpointFolder("broken", 0);
    await mkdir(join(broken, ".checkpoints"), { recursive: true });
    execFileSync("sh", ["-c", `printf 'not audio' > '${join(broken, ".checkpoints", "audio_chunk_000.mp4")}'`]);
    const now = await page.evaluate(() => Date.now());
    const record = (id: string, folderPath: string) => ({
      meetingId: id,
      title: `Recovered ${id}`,
      startTime: now - 120_000,
      lastUpdated: now - 60_000,
      transcriptCount: 1,
      savedToSQLite: false,
      folderPath,
    });
    const line = (id: string) => ({ meetingId: id, text: `words of ${id}`, sequence_id: 0, audio_start_time: 0 });
    await seedRecovery(
      page,
      [record("with-audio", withAudio), record("gone", gone), record("finished", finished), record("broken", broken)],
      ["with-audio", "gone", "finished", "broken"].map(line),
    );
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.getByText("We found 4 meetings", { exact: false }).waitFor();
    const entry = (id: string) => dialog.locator(`[data-recoverable="${id}"]`);
    await entry("gone").getByTitle("No audio").waitFor();
    await entry("with-audio").getByTitle("Audio available").waitFor();
    await entry("finished").getByTitle("Audio available").waitFor();

    const recover = async (id: string, description: string) => {
      await entry(id).click();
      await dialog.getByRole("button", { name: "Recover", exact: true }).click();
      await page.getByText(description).first().waitFor({ timeout: scaled(60_000) });
      await expect.poll(async () => (await meetings()).some((m) => m.title === `Recovered ${id}`)).toBe(true);
      await backFromTheRecoveredMeeting(page);
    };
    await recover("with-audio", "Transcripts and audio recovered");
    expect(existsSync(join(withAudio, "audio.mp4"))).toBe(true);
    expect(existsSync(join(withAudio, ".checkpoints"))).toBe(false);

    await reloadWithoutDialogMark(page);
    await recover("gone", "Transcripts recovered (no audio available)");
    const stored = (await meetings()).find((m) => m.title === "Recovered gone");
    const details = (await session.invoke("api_get_meeting", { meetingId: stored?.id })) as { transcripts: { text: string }[] };
    expect(details.transcripts.map((t) => t.text)).toEqual(["words of gone"]);

    await reloadWithoutDialogMark(page);
    await recover("finished", "Transcripts and audio recovered");
    const kept = (await meetings()).find((m) => m.title === "Recovered finished");
    const keptDetails = (await session.invoke("api_get_meeting_metadata", { meetingId: kept?.id })) as { folder_path?: string };
    expect(keptDetails.folder_path).toBe(finished);
    expect(existsSync(join(finished, "audio.mp4"))).toBe(true);

    await reloadWithoutDialogMark(page);
    await recover("broken", "Transcripts recovered (no audio available)");
    expect(await readdir(join(broken, ".checkpoints"))).toContain("audio_chunk_000.mp4");
    expect(fresh.problems).toEqual([]);
  });

  it("a meeting folder that is a link to a folder elsewhere: the recovery refuses it, says why, and leaves that folder as it was", async () => {
    const { page } = fresh;
    await clearRecovery(page);
    // The user's own folder, holding checkpoints and files of theirs, linked in.
    const theirs = join(scratch, "their-folder");
    await mkdir(join(theirs, ".checkpoints"), { recursive: true });
    writeTone(join(theirs, ".checkpoints", "audio_chunk_000.mp4"), 1);
    await writeFile(join(theirs, ".checkpoints", "my-notes.txt"), "the user's notes");
    await writeFile(join(theirs, "photo.jpg"), "the user's photo");
    const linked = join(folders, "linked");
    await symlink(theirs, linked);
    const before = await listing(theirs);
    const now = await page.evaluate(() => Date.now());
    await seedRecovery(
      page,
      [
        {
          meetingId: "linked",
          title: "Recovered linked",
          startTime: now - 120_000,
          lastUpdated: now - 60_000,
          transcriptCount: 1,
          savedToSQLite: false,
          folderPath: linked,
        },
      ],
      [{ meetingId: "linked", text: "words of linked", sequence_id: 0, audio_start_time: 0 }],
    );
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.locator('[data-recoverable="linked"]').getByTitle("No audio").waitFor();
    await dialog.getByRole("button", { name: "Recover", exact: true }).click();
    await page
      .getByText("Transcripts recovered (no audio available)")
      .first()
      .waitFor({ timeout: scaled(60_000) });
    await page.getByText(`The folder ${linked} is a link, which is not followed`).waitFor();
    await expect.poll(async () => (await meetings()).some((m) => m.title === "Recovered linked")).toBe(true);
    expect(await listing(theirs)).toEqual(before);
    expect(existsSync(join(theirs, "audio.mp4"))).toBe(false);
    await backFromTheRecoveredMeeting(page);
    expect(fresh.problems).toEqual([]);
  });

  it("a meeting whose last seconds were never saved (a quit on a full disk), and one whose record is damaged: the notices say by how much, or that it cannot be told", async () => {
    const { page } = fresh;
    const cases = [
      {
        // The record that the exit rewrote when no folder took the audio it held.
        name: "unsaved",
        record: '{"sample_rate":48000,"checkpoint_samples":1440000,"unwritten_seconds":12.4}\n',
        description: "Transcripts and part of the audio recovered",
        notice: "Recovered 2 audio chunks; 12.4 s of the recording were never saved",
      },
      {
        name: "damaged-record",
        record: '{"sample_rate":48000,"checkpoint_samp',
        description: "Transcripts and audio recovered",
        notice: "Recovered 2 audio chunks; how much of the recording was never saved cannot be told: its recovery record is damaged",
      },
    ];
    for (const c of cases) {
      await clearRecovery(page);
      const folder = await checkpointFolder(c.name, 2);
      await writeFile(join(folder, ".checkpoints", "recovery.json"), c.record);
      const now = await page.evaluate(() => Date.now());
      await seedRecovery(
        page,
        [
          {
            meetingId: c.name,
            title: `Recovered ${c.name}`,
            startTime: now - 120_000,
            lastUpdated: now - 60_000,
            transcriptCount: 1,
            savedToSQLite: false,
            folderPath: folder,
          },
        ],
        [{ meetingId: c.name, text: "words before the quit", sequence_id: 0, audio_start_time: 0 }],
      );
      await reloadWithoutDialogMark(page);
      const dialog = page.locator("[data-recovery-dialog]");
      await dialog.locator(`[data-recoverable="${c.name}"]`).getByTitle("Audio available").waitFor();
      await dialog.getByRole("button", { name: "Recover", exact: true }).click();
      await page.getByText(c.description).waitFor({ timeout: scaled(60_000) });
      await page.getByText(c.notice).waitFor();
      await settledNotices(page);
      if (c.name === "unsaved") await screenshot(page, "52-recovery-unsaved-seconds-light");
      await expect.poll(async () => (await meetings()).some((m) => m.title === `Recovered ${c.name}`)).toBe(true);
      expect(existsSync(join(folder, "audio.mp4"))).toBe(true);
      await backFromTheRecoveredMeeting(page);
    }
    expect(fresh.problems).toEqual([]);
  });

  it("a stray copy under a number the recording never reached: left out of the audio, said, and every file kept", async () => {
    const { page } = fresh;
    await clearRecovery(page);
    const folder = await checkpointFolder("stray", 2);
    const checkpoints = join(folder, ".checkpoints");
    await copyFile(join(checkpoints, "audio_chunk_001.mp4"), join(checkpoints, "audio_chunk_9999.mp4"));
    // The record kept while it recorded (of these 1-s chunks at 44.1 kHz): two
    // checkpoints written, nothing held.
    await writeFile(
      join(checkpoints, "recovery.json"),
      '{"sample_rate":44100,"checkpoint_samples":44100,"unwritten_seconds":0.0,"captured_samples":88200,"saved_samples":88200,"checkpoint_count":2}\n',
    );
    const now = await page.evaluate(() => Date.now());
    await seedRecovery(
      page,
      [
        {
          meetingId: "stray",
          title: "Recovered stray",
          startTime: now - 120_000,
          lastUpdated: now - 60_000,
          transcriptCount: 1,
          savedToSQLite: false,
          folderPath: folder,
        },
      ],
      [{ meetingId: "stray", text: "words of the meeting", sequence_id: 0, audio_start_time: 0 }],
    );
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.locator('[data-recoverable="stray"]').getByTitle("Audio available").waitFor();
    await dialog.getByRole("button", { name: "Recover", exact: true }).click();
    await page.getByText("Transcripts and audio recovered").waitFor({ timeout: scaled(60_000) });
    await page
      .getByText("Recovered 2 audio chunks; 1 file numbered beyond what this recording could reach was left out and kept")
      .waitFor();
    await settledNotices(page);
    await screenshot(page, "52-recovery-stray-light");
    await expect.poll(async () => (await meetings()).some((m) => m.title === "Recovered stray")).toBe(true);
    expect(existsSync(join(folder, "audio.mp4"))).toBe(true);
    expect((await readdir(checkpoints)).sort()).toEqual([
      "audio_chunk_000.mp4",
      "audio_chunk_001.mp4",
      "audio_chunk_9999.mp4",
      "recovery.json",
    ]);
    await backFromTheRecoveredMeeting(page);
    expect(fresh.problems).toEqual([]);
  });

  it("a post-call meeting with one damaged checkpoint: the rest recovered and transcribed, the damaged one kept", async () => {
    const { page } = fresh;
    await clearRecovery(page);
    // Three checkpoints of speech, the middle one cut short as a crash while it was being
    // written leaves it.
    const folder = join(folders, "damaged");
    const checkpoints = join(folder, ".checkpoints");
    await mkdir(checkpoints, { recursive: true });
    const pieces = [["0", "3"], ["3", "2"], ["5", "3"]];
    pieces.forEach(([from, length], i) => {
      execFileSync("ffmpeg", ["-v", "error", "-ss", from, "-t", length, "-i", SPEECH, "-ar", "48000", "-ac", "1", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", join(checkpoints, `audio_chunk_00${i}.mp4`)]);
    });
    const cut = join(checkpoints, "audio_chunk_001.mp4");
    execFileSync("truncate", ["-s", "20000", cut]);
    const now = await page.evaluate(() => Date.now());
    await seedRecovery(page, [
      { meetingId: "damaged", title: "Recovered damaged", startTime: now - 120_000, lastUpdated: now - 60_000, transcriptCount: 0, savedToSQLite: false, folderPath: folder },
    ]);
    await reloadWithoutDialogMark(page);
    const dialog = page.locator("[data-recovery-dialog]");
    await dialog.getByText("We found 1 meeting that was interrupted.", { exact: false }).waitFor();
    await dialog.locator('[data-recoverable="damaged"]').getByTitle("Audio available").waitFor();
    const sentBefore = fresh.commands.length;
    await dialog.getByRole("button", { name: "Recover", exact: true }).click();
    await page.getByText("Audio recovered; transcribing it now").waitFor({ timeout: scaled(60_000) });
    await page.getByText("Recovered 2 of 3 audio chunks; 1 could not be read and was kept").waitFor();
    await screenshot(page, "52-recovery-partial-audio-light");

    await expect.poll(async () => (await meetings()).some((m) => m.title === "Recovered damaged")).toBe(true);
    const stored = (await meetings()).find((m) => m.title === "Recovered damaged");
    expect(existsSync(join(folder, "audio.mp4"))).toBe(true);
    expect(await readdir(checkpoints)).toEqual(expect.arrayContaining(["audio_chunk_000.mp4", "audio_chunk_001.mp4", "audio_chunk_002.mp4"]));
    const sent = fresh.commands.slice(sentBefore);
    expect(sent).toContain("start_retranscription_command");
    expect(sent).not.toContain("cleanup_checkpoints");
    // Its audio is transcribed as for any recovered post-call meeting.
    await expect
      .poll(async () => ((await session.invoke("api_get_meeting", { meetingId: stored?.id })) as { transcripts: unknown[] }).transcripts.length, {
        timeout: scaled(60_000),
      })
      .toBeGreaterThan(0);
    expect(fresh.problems).toEqual([]);
  });
});
