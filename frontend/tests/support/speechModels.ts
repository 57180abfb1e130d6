// The speech-model fixture of the page tests: the back end's command table (to skip a
// test whose command is not built yet, naming the issue it waits for), the stand-in
// manifest with its addresses on a closed loopback port (`velmora-testhost --manifest`),
// and the stand-in model files written into a data folder so the model reads Available.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { cp, mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { promisify } from "node:util";
import { testhostPath } from "./testhost";

let table: Promise<Set<string>> | null = null;

// The names of the commands the test host's program has.
export function backendCommands(): Promise<Set<string>> {
  table ??= promisify(execFile)(testhostPath(), ["--print-command-table"], { maxBuffer: 16 << 20 }).then(
    ({ stdout }) => new Set((JSON.parse(stdout) as { name: string }[]).map((row) => row.name)),
  );
  return table;
}

// "" when every command is built, else why the test waits: the first missing command
// and the issue that builds it.
export async function waitingFor(commands: Record<string, string>): Promise<string> {
  const have = await backendCommands();
  const missing = Object.entries(commands).find(([name]) => !have.has(name));
  return missing ? `waits for ${missing[1]} (${missing[0]} is not built yet)` : "";
}

export const SPEECH_COMMANDS_A = "issue 35, Speech-model commands A";
export const SPEECH_COMMANDS_B = "issue 36, Speech-model commands B";

// The stand-ins the build generates (tests/tools/parakeet_standins.py), in the test
// host's build (the host is <build>/src/velmora-testhost).
export function standinsDir(): string {
  const build = dirname(dirname(testhostPath()));
  const dir = process.env.VELMORA_PARAKEET_STANDINS ?? join(build, "tests/parakeet_engine/standins");
  if (!existsSync(join(dir, "manifest.json"))) {
    throw new Error(`Parakeet stand-ins not found at ${dir}: build them (make build) or set VELMORA_PARAKEET_STANDINS`);
  }
  return dir;
}

// Port 9 on loopback: nothing listens there, so a download fails at once with the
// connection refused.
export const CLOSED_PORT_ORIGIN = "https://127.0.0.1:9";

// The program's own manifest (the built-in summary models must be in any manifest the
// back end runs on).
const PROGRAM_MANIFEST = resolve(__dirname, "../../../src/models/manifest.json");

interface ManifestModel {
  name: string;
  kind: string;
  sourceRepository: string;
  files: { url: string; [field: string]: unknown }[];
  [field: string]: unknown;
}

// The model's repository and file addresses on the closed loopback port.
function onClosedPort(model: ManifestModel): ManifestModel {
  const moved = (address: string) => address.replace(/^https:\/\/[^/]+/, CLOSED_PORT_ORIGIN);
  return {
    ...model,
    sourceRepository: moved(model.sourceRepository),
    files: model.files.map((file) => ({ ...file, url: moved(file.url) })),
  };
}

// Writes the stand-in manifest into `folder` and returns its path, for `--manifest`:
// the stand-in speech models, then the program's built-in summary models, every
// repository and file address moved onto the closed loopback port, so no download ever
// leaves the machine.
export async function writeStandinManifest(folder: string): Promise<string> {
  const standins = JSON.parse(await readFile(join(standinsDir(), "manifest.json"), "utf8")) as { models: ManifestModel[] };
  const program = JSON.parse(await readFile(PROGRAM_MANIFEST, "utf8")) as { models: ManifestModel[] };
  const names = new Set(standins.models.map((model) => model.name));
  const summaries = program.models.filter((model) => model.kind === "gguf" && !names.has(model.name));
  const document = { ...standins, models: [...standins.models, ...summaries].map(onClosedPort) };
  await mkdir(folder, { recursive: true });
  const path = join(folder, "standin-manifest.json");
  await writeFile(path, JSON.stringify(document, null, 2));
  return path;
}

// Puts the good stand-in files where the back end looks for `model` in `dataDir`.
export async function installSpeechStandins(dataDir: string, model = "parakeet-tdt-0.6b-v3-int8"): Promise<void> {
  const target = join(dataDir, "models", "parakeet", model);
  await mkdir(target, { recursive: true });
  await cp(join(standinsDir(), "good"), target, { recursive: true });
}
