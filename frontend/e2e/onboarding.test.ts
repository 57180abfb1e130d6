// Onboarding on a real test host, from a first launch to the shell: the database made
// behind the welcome screen, an earlier version's database imported (or a fresh one when
// it is unreadable), a stored step past the last resuming at the downloads, skipping the
// models, the permissions and the finish.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeStandinManifest } from "../tests/support/speechModels";
import { invokeOn, startTestHost } from "../tests/support/testhost";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, openPage, screenshot } from "./support/browser";
import { takeMicrophone } from "./support/microphone";
import { pauseClockSoon } from "./support/clock";
import { type Session, startSession } from "./support/session";

let session: Session;
let current: WatchedPage;
let scratch: string;

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-onboarding-"));
  // The speech-model downloads go to the stand-in manifest's closed loopback port,
  // never to the real model host.
  session = await startSession({ args: ["--manifest", await writeStandinManifest(scratch)] });
  current = await session.open("/", { colorScheme: "light" });
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function until<T>(read: () => Promise<T>, ok: (value: T) => boolean, what: string): Promise<T> {
  const end = Date.now() + scaled(20_000);
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const storedStep = () =>
  session.invoke("get_onboarding_status").then((status) => (status as { current_step?: number } | null)?.current_step ?? null);

function heading(page: Page, name: string) {
  return page.getByRole("heading", { name }).waitFor();
}

describe("a first launch", () => {
  it("shows the welcome screen and creates the database behind it", async () => {
    const { page } = current;
    await heading(page, "Welcome to Velmora");
    await page.getByText("Takes less than 3 minutes").waitFor();
    // The database file appears before the database is ready for commands.
    await until(() => session.invoke("check_first_launch"), (first) => first === false, "check_first_launch");
    await until(() => session.invoke("api_get_meetings").catch(() => null), (list) => Array.isArray(list), "api_get_meetings");
    expect(await session.invoke("api_get_meetings")).toEqual([]);
    await screenshot(page, "50-onboarding-welcome");
    expect(current.problems).toEqual([]);
  });

  // The window's services ask for stored values before the database exists: that is
  // the normal first-launch state, not an error for the console.
  it("logs no console error while the database is made", async () => {
    const own = await startSession({ args: ["--manifest", await writeStandinManifest(join(scratch, "own"))] });
    try {
      const watched = await openPage(own.browser, { colorScheme: "light" });
      const errors: string[] = [];
      watched.page.on("console", (message) => {
        if (message.type() === "error") errors.push(message.text());
      });
      const fragment = new URLSearchParams({ bridge: own.host.token, window: "main" });
      await watched.page.goto(`${own.host.baseUrl}/#${fragment}`);
      await heading(watched.page, "Welcome to Velmora");
      await until(() => own.invoke("api_get_meetings").catch(() => null), (list) => Array.isArray(list), "api_get_meetings");
      // Answers still on their way arrive meanwhile.
      await new Promise((resolve) => setTimeout(resolve, 1_500));
      expect(errors).toEqual([]);
      expect(watched.problems).toEqual([]);
      await watched.close();
    } finally {
      await own.stop();
    }
  });

  it("shows the overview with this machine's recommendation and saves the step", async () => {
    const { page } = current;
    await page.getByRole("button", { name: "Get Started" }).click();
    await heading(page, "Setup Overview");
    await page.getByText(/^Your system: Linux · \d+ GB RAM$/).waitFor();
    await page.getByText(/^Recommended summary model: .+ \(~\d+\.\d GB download\)$/).waitFor();
    await until(storedStep, (step) => step === 2, "stored step");
    await screenshot(page, "50-onboarding-overview");
    expect(current.problems).toEqual([]);
  });

  it("resumes a stored step 7 at the downloads and stores step 3 a second later", async () => {
    const { page } = current;
    await session.invoke("save_onboarding_status_cmd", {
      status: {
        version: "1.0",
        completed: false,
        current_step: 7,
        model_status: { parakeet: "not_downloaded", summary: "not_downloaded" },
        last_updated: new Date().toISOString(),
      },
    });
    // The page's own timers wait for the test: the summary download (3 s after the
    // speech model's) never starts here, as it would reach for the real model host.
    await page.clock.install();
    await page.reload();
    await heading(page, "Getting things ready");
    await pauseClockSoon(page);
    // Both missing: the speech download runs at once and fails against the stand-in
    // manifest's closed port; the summary download waits for its 3 s.
    await page.locator('[data-card="Transcription Engine"][data-status="error"]').waitFor();
    await page.locator('[data-card="Summary Engine"][data-status="downloading"]').waitFor();
    await page.clock.runFor(1_000);
    await until(storedStep, (step) => step === 3, "stored step");
    await page.getByRole("button", { name: "No internet? Install from files" }).click();
    const files = (await session.invoke("model_artifact_files", { modelName: "parakeet-tdt-0.6b-v3-int8" })) as {
      filename: string;
      size_bytes: number;
    }[];
    await page.getByText(`${files[0].filename}, ${new Intl.NumberFormat("en-US").format(files[0].size_bytes)} bytes`).waitFor();
    await screenshot(page, "50-onboarding-downloads");
    // Any Gemma model's progress moves the summary card, whichever model is selected.
    await session.invoke("testhost_emit_event", {
      event: "builtin-ai-download-progress",
      payload: { model: "gemma3:1b", progress: 40, downloaded_mb: 300, total_mb: 750, speed_mbps: 2.5, status: "downloading" },
    });
    const summary = page.locator('[data-card="Summary Engine"]');
    await summary.getByText("300.0 MB / 750.0 MB · 2.5 MB/s").waitFor();
    expect(await summary.locator("[data-percent]").innerText()).toBe("40%");
    expect(current.problems).toEqual([]);
  });

  it("skips the models: the back end stores the skip, the page moves to the permissions", async () => {
    const { page } = current;
    await page.getByRole("button", { name: "Skip for now" }).click();
    await heading(page, "Grant Permissions");
    const status = (await session.invoke("get_onboarding_status")) as { completed: boolean; current_step: number };
    expect(status.current_step).toBe(4);
    expect(await page.getByRole("button", { name: "Finish Setup" }).isDisabled()).toBe(true);
    await page.getByText("Recording won't work without permissions. You can grant them later in settings.").waitFor();
    expect(current.problems).toEqual([]);
  });

  it("finishes once both rows are granted and shows the shell after the reload", async () => {
    const { page } = current;
    const giveBack = await takeMicrophone();
    try {
      await page.locator('[data-permission="systemAudio"]').getByRole("button", { name: "Enable" }).click();
      await page.locator('[data-permission="systemAudio"]').getByText("Access Granted").waitFor();
      expect(await page.getByRole("button", { name: "Finish Setup" }).isDisabled()).toBe(true);
      await page.locator('[data-permission="microphone"]').getByRole("button", { name: "Enable" }).click();
      await page.locator('[data-permission="microphone"]').getByText("Access Granted").waitFor();
    } finally {
      await giveBack();
    }
    await screenshot(page, "50-onboarding-permissions");
    await page.getByRole("button", { name: "Finish Setup" }).click();
    await page.locator("[data-shell]").waitFor();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    const stored = JSON.parse(await readFile(join(session.host.dataDir, "onboarding-status.json"), "utf8"));
    expect(stored.status.completed).toBe(true);
    expect(current.problems).toEqual([]);
  });
});

// A database the test host itself wrote, with one meeting, as an earlier version's file.
async function databaseWithOneMeeting(): Promise<Buffer> {
  const host = await startTestHost();
  try {
    const call = (cmd: string, args: Record<string, unknown> = {}) => invokeOn(host, cmd, args);
    await call("initialize_fresh_database");
    await call("api_save_transcript", {
      meetingTitle: "Imported planning",
      transcripts: [{ id: "a", text: "Hello", timestamp: new Date().toISOString(), audio_start_time: 0, audio_end_time: 1, duration: 1 }],
    });
    const copy = join(host.dataDir, "copy.sqlite");
    // SQLite's own backup, so the copy holds every committed page.
    await promisify(execFile)("sqlite3", [join(host.dataDir, "meeting_minutes.sqlite"), `.backup '${copy}'`]);
    return await readFile(copy);
  } finally {
    await host.stop();
  }
}

describe("an earlier version's database", () => {
  it("is imported on the first launch; an unreadable one is set aside for a fresh database", async () => {
    const legacy = await databaseWithOneMeeting();
    for (const [contents, meetings] of [
      [legacy, ["Imported planning"]],
      [Buffer.from("this is not a database, only some text that fills the first page"), []],
    ] as const) {
      const other = await startSession({ prepare: (dataDir) => writeFile(join(dataDir, "meeting_minutes.db"), contents) });
      try {
        const watched = await other.open("/", { colorScheme: "light" });
        await watched.page.getByRole("heading", { name: "Welcome to Velmora" }).waitFor();
        const list = await until(
          () => other.invoke("api_get_meetings").catch(() => null),
          (answer) => Array.isArray(answer),
          "api_get_meetings",
        );
        expect((list as { title: string }[]).map((m) => m.title)).toEqual(meetings);
        expect(await other.invoke("check_first_launch")).toBe(false);
        // The unreadable file is kept beside the new database.
        expect(existsSync(join(other.host.dataDir, "meeting_minutes.db.unreadable"))).toBe(meetings.length === 0);
        expect(watched.problems).toEqual([]);
      } finally {
        await other.stop();
      }
    }
  });
});
