// Starts a real velmora-testhost for a test: its own data folder and home in a
// temporary folder, its output drained (kept for failure messages), stopped with
// SIGTERM by its process id. The program is $VELMORA_TESTHOST (`make test` sets it),
// else the debug build's.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { scaled } from "./timeScale";

export interface TestHostOptions {
  // More arguments after `--data-dir D --with-test-commands` (--manifest, --update-url, ...).
  args?: string[];
  // Environment over the test's own (DBUS_SESSION_BUS_ADDRESS, ...).
  env?: Record<string, string>;
  // Fills the data folder before the host starts (an earlier version's database, ...).
  prepare?: (dataDir: string) => Promise<void>;
  // What the recording start's free-space check sees on every volume (--available-space):
  // plenty by default, so that a start does not depend on the machine's disks; null for
  // the machine's own volumes.
  availableSpace?: number | null;
}

const PLENTY_OF_SPACE = 100 * 2 ** 30;

export interface TestHost {
  baseUrl: string;
  token: string;
  dataDir: string;
  output(): string;
  stop(): Promise<void>;
}

export function testhostPath(): string {
  const path = process.env.VELMORA_TESTHOST ?? resolve(__dirname, "../../../build/src/velmora-testhost");
  if (!existsSync(path)) {
    throw new Error(`velmora-testhost not found at ${path}: build it (make build) or set VELMORA_TESTHOST`);
  }
  return path;
}

function exited(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once("exit", () => done());
  });
}

export async function startTestHost(options: TestHostOptions = {}): Promise<TestHost> {
  const root = await mkdtemp(join(tmpdir(), "velmora-frontend-"));
  const dataDir = join(root, "data");
  const home = join(root, "home");
  await mkdir(dataDir, { recursive: true });
  await mkdir(home, { recursive: true });
  await options.prepare?.(dataDir);
  const env: Record<string, string | undefined> = {
    ...process.env,
    // Nothing the host does may reach the real home folder.
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
  };
  // Outside the test services the host must not reach the desktop's own keyring.
  if (process.env.VELMORA_TEST_SERVICES !== "1") env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent/velmora-no-bus";
  Object.assign(env, options.env);

  const space = options.availableSpace === undefined ? PLENTY_OF_SPACE : options.availableSpace;
  const spaceArgs = space === null ? [] : ["--available-space", String(space)];
  const child = spawn(testhostPath(), ["--data-dir", dataDir, "--with-test-commands", ...spaceArgs, ...(options.args ?? [])], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.setEncoding("utf8").on("data", (chunk: string) => (output += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk: string) => (output += chunk));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null && child.pid) {
      process.kill(child.pid, "SIGTERM");
      const killer = setTimeout(() => child.pid && process.kill(child.pid, "SIGKILL"), scaled(20_000));
      await exited(child);
      clearTimeout(killer);
    }
    await rm(root, { recursive: true, force: true });
  };

  const announced = await new Promise<RegExpMatchArray | null>((done) => {
    const timer = setTimeout(() => done(null), scaled(30_000));
    const look = () => {
      const match = output.match(/VELMORA_BRIDGE (\S+) (\S+)\n/);
      if (match) {
        clearTimeout(timer);
        child.stdout.off("data", look);
        done(match);
      }
    };
    child.stdout.on("data", look);
    child.once("exit", () => {
      clearTimeout(timer);
      done(null);
    });
  });
  if (!announced) {
    await stop();
    throw new Error(`velmora-testhost did not announce its bridge; output:\n${output}`);
  }
  return { baseUrl: announced[1], token: announced[2], dataDir, output: () => output, stop };
}

// Calls a command on `host` as the main window; resolves with its answer, rejects with
// its error text.
export async function invokeOn(host: TestHost, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const response = await fetch(`${host.baseUrl}/invoke`, {
    method: "POST",
    headers: { Authorization: `Bearer ${host.token}` },
    body: JSON.stringify({ window: "main", cmd, args }),
  });
  const answer = await response.json();
  if ("err" in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}
