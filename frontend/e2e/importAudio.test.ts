// The audio import on a real test host with the stand-in speech model: a spoken file
// chosen in the (fake) file dialog becomes a meeting, a long import is cancelled, a
// text file posing as MP3 is refused, and files dropped on the window open the dialog.
import { execFile } from "node:child_process";
import { mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { formatDuration, formatFileSize } from "../src/import/audioFiles";
import { installSpeechStandins, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { eventStreamListening, watchEventStream } from "./support/events";
import { type Session, startSession } from "./support/session";

const run = promisify(execFile);

let session: Session;
let current: WatchedPage;
let scratch: string;
let spoken: string;
let long: string;
let m4a: string;
let fakeMp3: string;

// A spoken phrase as 16-bit mono WAV, repeated until the file is at least `seconds` long.
async function speech(name: string, text: string, seconds = 0): Promise<string> {
  const once = join(scratch, `${name}.once.wav`);
  await run("espeak-ng", ["-w", once, text]);
  const out = join(scratch, name);
  const loop = seconds > 0 ? ["-stream_loop", "-1"] : [];
  const limit = seconds > 0 ? ["-t", String(seconds)] : [];
  await run("ffmpeg", ["-v", "error", "-y", ...loop, "-i", once, ...limit, "-ac", "1", "-ar", "16000", out]);
  return out;
}

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-import-"));
  spoken = await speech("Planning call.wav", "Good morning everyone. Let us review the launch plan. The release is due on Friday.");
  long = await speech("Long review.wav", "This is a long review meeting about the quarterly budget and the hiring plan.", 60);
  m4a = join(scratch, "Customer call.M4A");
  await run("ffmpeg", ["-v", "error", "-y", "-i", spoken, "-c:a", "aac", "-f", "mp4", m4a]);
  fakeMp3 = join(scratch, "notes.mp3");
  await writeFile(fakeMp3, "These are meeting notes, not audio.\n".repeat(50));
  session = await startSession({
    args: ["--manifest", await writeStandinManifest(scratch)],
    prepare: (dataDir) => installSpeechStandins(dataDir),
  });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/", { colorScheme: "light" });
  await current.page.getByRole("navigation", { name: "Main" }).waitFor();
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const dialog = () => current.page.getByRole("dialog");
const fileCard = () => dialog().locator("[data-import-file]");
const meetings = async () => (await session.invoke("api_get_meetings")) as { id: string; title: string }[];

async function openAndChoose(path: string) {
  const { page } = current;
  await page.getByRole("button", { name: "Import audio file" }).click();
  await dialog().getByRole("button", { name: "Select Audio File" }).waitFor();
  await session.invoke("testhost_queue_file_dialog_answer", { path });
  await dialog().getByRole("button", { name: "Select Audio File" }).click();
}

// Keeps every stage text the dialog shows, however briefly.
async function recordStages() {
  await current.page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __stages: string[] }).__stages = seen;
    new MutationObserver(() => {
      const stage = document.querySelector("[data-import-stage]")?.textContent;
      if (stage && seen.at(-1) !== stage) seen.push(stage);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const stages = () => current.page.evaluate(() => (window as unknown as { __stages: string[] }).__stages);

describe("importing an audio file", () => {
  it("makes a transcribed meeting with the typed title, showing the file and the progress", async () => {
    const { page } = current;
    await openAndChoose(spoken);
    await fileCard().getByText("Planning call", { exact: true }).waitFor();
    const info = (await session.invoke("validate_audio_file_command", { path: spoken })) as { duration_seconds: number; size_bytes: number };
    expect(info.size_bytes).toBe((await stat(spoken)).size);
    await dialog().getByText(formatDuration(info.duration_seconds), { exact: true }).waitFor();
    await dialog().getByText(formatFileSize(info.size_bytes), { exact: true }).waitFor();
    await screenshot(page, "51-import-file-chosen");
    await dialog().getByPlaceholder("Enter meeting title").fill("Launch planning");
    await recordStages();
    await dialog().getByRole("button", { name: "Import", exact: true }).click();
    const done = page.locator("[data-sonner-toast]", { hasText: /^Import complete! \d+ segments created\.$/ });
    await done.waitFor({ timeout: scaled(60_000) });
    const count = Number((await done.textContent())?.match(/(\d+) segments/)?.[1]);
    expect(count).toBeGreaterThan(0);
    expect((await stages()).length).toBeGreaterThan(0);
    await page.waitForURL(/\/meeting-details\?id=/);
    const id = new URL(page.url()).searchParams.get("id");
    expect(await meetings()).toEqual([expect.objectContaining({ id, title: "Launch planning" })]);
    const meeting = (await session.invoke("api_get_meeting", { meetingId: id })) as { transcripts: unknown[] };
    expect(meeting.transcripts).toHaveLength(count);
    expect(await dialog().count()).toBe(0);
    expect(current.problems).toEqual([]);
  });

  it("cancels a long import: nothing is stored and later events change nothing", async () => {
    const { page } = current;
    const before = (await meetings()).length;
    await openAndChoose(long);
    await fileCard().getByText("Long review", { exact: true }).waitFor();
    const outcomes = page.locator("[data-sonner-toast]", { hasText: /Import failed|Import complete/ });
    const earlier = await outcomes.count();
    await dialog().getByRole("button", { name: "Import", exact: true }).click();
    await dialog().locator("[data-import-stage]").waitFor({ timeout: scaled(30_000) });
    await screenshot(page, "51-import-running");
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-sonner-toast]", { hasText: "Import cancelled" }).waitFor();
    await expect.poll(() => dialog().count()).toBe(0);
    await expect.poll(() => session.invoke("is_import_in_progress_command"), { timeout: scaled(60_000) }).toBe(false);
    await page.waitForTimeout(500);
    expect((await meetings()).length).toBe(before);
    // The first import's notice may still be on screen; no new outcome is shown.
    expect(await outcomes.count()).toBeLessThanOrEqual(earlier);
    expect(await page.locator("[data-sonner-toast]", { hasText: "Import failed" }).count()).toBe(0);
    expect(current.problems).toEqual([]);
  });

  it("refuses a text file named .mp3 with the back end's own text", async () => {
    const { page } = current;
    const refusal = await session.invoke("validate_audio_file_command", { path: fakeMp3 }).then(
      () => "",
      (error: Error) => error.message.replace(/^validate_audio_file_command: /, ""),
    );
    expect(refusal).not.toBe("");
    await openAndChoose(fakeMp3);
    await dialog().getByText("Import Failed").waitFor();
    expect(await dialog().getByRole("alert").textContent()).toBe(refusal);
    await page.locator("[data-sonner-toast]", { hasText: "Import failed" }).waitFor();
    await screenshot(page, "51-import-refused");
    await dialog().getByRole("button", { name: "Close" }).first().click();
    await expect.poll(() => dialog().count()).toBe(0);
    expect(current.problems).toEqual([]);
  });
});

describe("dropping files on the window", () => {
  const drag = (event: string, paths: string[]) =>
    session.invoke("testhost_emit_event", { event: `velmora:${event}`, payload: { paths }, window: "main" });

  it("opens the dialog on the M4A of a .TXT and an .M4A dropped together", async () => {
    const { page } = current;
    const paths = [join(scratch, "agenda.TXT"), m4a];
    await drag("drag-enter", paths);
    await page.getByText("Drop audio file to import").waitFor();
    await page.getByText("MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA").waitFor();
    await screenshot(page, "51-drop-overlay");
    await drag("drag-drop", paths);
    await fileCard().getByText("Customer call", { exact: true }).waitFor();
    expect(await dialog().getByPlaceholder("Enter meeting title").inputValue()).toBe("Customer call");
    expect(await page.getByText("Drop audio file to import").count()).toBe(0);
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => dialog().count()).toBe(0);
  });

  it("asks for an audio file when only a PDF is dropped", async () => {
    const { page } = current;
    await drag("drag-enter", [join(scratch, "report.pdf")]);
    await drag("drag-leave", []);
    await drag("drag-drop", [join(scratch, "report.pdf")]);
    await page.locator("[data-sonner-toast]", { hasText: "Please drop an audio file" }).waitFor();
    await page.getByText("Supported formats: MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA").waitFor();
    expect(await dialog().count()).toBe(0);
  });

  it("with the beta switch off shows no overlay and says the feature is off", async () => {
    const { page } = current;
    await page.evaluate(() => window.localStorage.setItem("betaFeatures", JSON.stringify({ importAndRetranscribe: false })));
    await watchEventStream(page);
    await page.reload();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Import audio file" }).count()).toBe(0);
    // The reloaded page takes drops once it has subscribed to them again.
    await eventStreamListening(page, ["velmora:drag-enter", "velmora:drag-drop"]);
    await drag("drag-enter", [m4a]);
    await drag("drag-drop", [m4a]);
    await page.locator("[data-sonner-toast]", { hasText: "Beta feature disabled" }).waitFor();
    expect(await page.getByText("Drop audio file to import").count()).toBe(0);
    expect(await dialog().count()).toBe(0);
    await page.evaluate(() => window.localStorage.removeItem("betaFeatures"));
    expect(current.problems).toEqual([]);
  });
});
