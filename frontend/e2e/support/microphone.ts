// The virtual microphone is one for the whole test run: browser-test files that record
// take it in turn. `takeMicrophone` waits until no other file holds it and returns the
// function that gives it back. The lock is a folder in the run's service folder (or the
// temporary folder), holding the holder's process id; a holder that died without giving
// it back loses it.
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

function lockPath(): string {
  return join(process.env.VELMORA_SERVICES_DIR ?? tmpdir(), "velmora-e2e-microphone.lock");
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

// How long `takeMicrophone` waits at most: a test that takes the microphone allows for it.
export const MICROPHONE_WAIT_MS = 600_000;

export async function takeMicrophone(timeoutMs = MICROPHONE_WAIT_MS): Promise<() => Promise<void>> {
  const path = lockPath();
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      await mkdir(path);
      await writeFile(join(path, "pid"), String(process.pid));
      return () => rm(path, { recursive: true, force: true });
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "EEXIST") throw error;
    }
    const holder = Number(await readFile(join(path, "pid"), "utf8").catch(() => ""));
    // A folder without a process id yet is being taken right now; one whose holder is
    // gone is free.
    if (holder > 0 && !alive(holder)) await rm(path, { recursive: true, force: true });
    if (Date.now() > end) throw new Error(`the virtual microphone stayed taken (${path})`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
