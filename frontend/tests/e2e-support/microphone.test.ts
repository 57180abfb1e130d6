// @vitest-environment node
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { takeMicrophone } from "../../e2e/support/microphone";

let folder: string;
const savedServicesDir = process.env.VELMORA_SERVICES_DIR;

beforeEach(async () => {
  folder = await mkdtemp(join(tmpdir(), "velmora-microphone-"));
  process.env.VELMORA_SERVICES_DIR = folder;
});

afterEach(async () => {
  if (savedServicesDir === undefined) delete process.env.VELMORA_SERVICES_DIR;
  else process.env.VELMORA_SERVICES_DIR = savedServicesDir;
  await rm(folder, { recursive: true, force: true });
});

describe("the virtual microphone's lock", () => {
  it("lets one holder at a time record", async () => {
    const order: string[] = [];
    const giveBack = await takeMicrophone();
    const second = takeMicrophone().then((release) => {
      order.push("second took it");
      return release;
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    order.push("first gives it back");
    await giveBack();
    await (await second)();
    expect(order).toEqual(["first gives it back", "second took it"]);
  });

  it("frees a lock whose holder died", async () => {
    const dead = spawn(process.execPath, ["-e", ""]);
    await new Promise((resolve) => dead.once("exit", resolve));
    await mkdir(join(folder, "velmora-e2e-microphone.lock"));
    await writeFile(join(folder, "velmora-e2e-microphone.lock", "pid"), String(dead.pid));
    const release = await takeMicrophone(5_000);
    await release();
  });
});
