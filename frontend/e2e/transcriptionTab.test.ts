// The Transcription tab on a real test host with the stand-in speech models: the list
// with its file lines, an install from files that picks the model, a download that fails
// against a closed port, and deleting the model in use.
import { existsSync } from "node:fs";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installSpeechStandins, standinsDir, writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

const V3 = "parakeet-tdt-0.6b-v3-int8";
const V2 = "parakeet-tdt-0.6b-v2-int8";

let session: Session;
let current: WatchedPage;
let scratch: string;

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-transcription-"));
  session = await startSession({ args: ["--manifest", await writeStandinManifest(scratch)] });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/settings?tab=Transcriptionmodels", { colorScheme: "light" });
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const card = (name: string) => current.page.locator(`[data-model="${name}"]`);
const status = (name: string) => card(name).getAttribute("data-status");

describe("the Transcription tab", () => {
  it("lists both models Missing, v3 first with Recommended, with their file lines", async () => {
    const { page } = current;
    await page.locator("[data-model-list]").waitFor();
    expect(await page.locator("[data-model]").evaluateAll((cards) => cards.map((c) => (c as HTMLElement).dataset.model))).toEqual([V3, V2]);
    expect(await status(V3)).toBe("Missing");
    expect(await status(V2)).toBe("Missing");
    await card(V3).getByText("Recommended").waitFor();
    expect(await card(V2).getByText("Recommended").count()).toBe(0);
    const files = (await session.invoke("model_artifact_files", { modelName: V3 })) as { filename: string; size_bytes: number }[];
    for (const file of files) {
      await card(V3).getByText(`${file.filename}, ${new Intl.NumberFormat("en-US").format(file.size_bytes)} bytes`).waitFor();
    }
    for (const name of [V3, V2]) {
      await card(name).getByRole("button", { name: "Install from file…" }).waitFor();
      await card(name).getByRole("button", { name: "Download" }).waitFor();
    }
    await screenshot(page, "50-transcription-missing-light");
    expect(current.problems).toEqual([]);
  });

  // Without a colour-emoji font "📦" draws as an empty box: the icons come from the
  // embedded set, drawn at the size of the text beside them; the characters stay for
  // assistive technology.
  it("draws the model icons from the icon set", async () => {
    for (const [name, glyph, char] of [
      [V3, "zap", "⚡"],
      [V2, "package", "📦"],
    ]) {
      const icon = card(name).locator(`[data-model-icon] svg[data-glyph="${glyph}"]`);
      const box = (await icon.boundingBox())!;
      expect(box.width, name).toBeGreaterThanOrEqual(14);
      expect(box.height, name).toBeGreaterThanOrEqual(14);
      expect(await card(name).locator("[data-model-icon]").textContent()).toBe(char);
    }
  });

  it("installs the v2 stand-ins from files; the finished model is picked and stored as the transcription model", async () => {
    const { page } = current;
    // The v2 stand-in is the good set with an encoder of its own.
    const good = join(standinsDir(), "good");
    const paths = (await readdir(good))
      .filter((name) => name !== "encoder-model.int8.onnx")
      .map((name) => join(good, name))
      .concat(join(standinsDir(), "broken_encoder", "encoder-model.int8.onnx"));
    await session.invoke("testhost_queue_file_dialog_answer", { paths });
    await card(V2).getByRole("button", { name: "Install from file…" }).click();
    await expect.poll(() => status(V2), { timeout: scaled(20_000) }).toBe("Available");
    await page.getByText("Using Compact (Parakeet v2) for transcription").waitFor();
    expect(await session.invoke("api_get_transcript_config")).toMatchObject({ provider: "parakeet", model: V2 });
    expect(current.problems).toEqual([]);
  });

  it("changes nothing when the file dialog is closed", async () => {
    await session.invoke("testhost_queue_file_dialog_answer", {});
    await card(V3).getByRole("button", { name: "Install from file…" }).click();
    await card(V3).getByRole("button", { name: "Install from file…" }).waitFor();
    expect(await status(V3)).toBe("Missing");
    expect(current.problems).toEqual([]);
  });

  it("fails a download against the closed port with Retry", async () => {
    const { page } = current;
    await card(V3).getByRole("button", { name: "Download" }).click();
    await page.getByText("Failed to download Lightning").waitFor();
    await expect.poll(() => status(V3)).toBe("Error");
    await card(V3).getByRole("button", { name: "Retry" }).waitFor();
    await card(V3).getByRole("button", { name: "Install from file…" }).waitFor();
    expect(current.problems).toEqual([]);
  });

  it("deletes the model in use: its folder and the line naming it go, and the sidebar asks for a model again", async () => {
    const { page } = current;
    const banner = page.locator('[data-sidebar] [data-banner="model-missing"]');
    await installSpeechStandins(session.host.dataDir, V3);
    await page.reload();
    await expect.poll(() => status(V3), { timeout: scaled(20_000) }).toBe("Available");
    // With a model ready the sidebar has no banner.
    await expect.poll(() => banner.count(), { timeout: scaled(20_000) }).toBe(0);
    await card(V3).click();
    await page.getByText("Using Lightning (Parakeet v3) for transcription").waitFor();
    await screenshot(page, "50-transcription-ready-light");
    await card(V3).hover();
    await card(V3).getByRole("button", { name: "Delete model to free up space" }).click();
    await page.getByText("Lightning deleted").waitFor();
    await expect.poll(() => status(V3)).toBe("Missing");
    expect(await page.getByText(/for transcription$/).count()).toBe(0);
    expect(existsSync(join(session.host.dataDir, "models", "parakeet", V3))).toBe(false);
    // What is left is the v2 model installed from files, whose stand-in encoder does not
    // load: no model can be made ready, and the banner is back without a reload.
    expect(await status(V2)).toBe("Available");
    await banner.getByText("Transcription model missing").waitFor();
    expect(current.problems).toEqual([]);
  });
});
