// One real velmora-testhost for all the tests of a file (in Node): started before the
// first, stopped after the last, every transport opened on it closed first.
import { EventSource } from "eventsource";
import { afterAll, beforeAll } from "vitest";
import { createHttpTransport, type HttpTransport } from "@/bridge/httpTransport";
import { type TestHost, startTestHost } from "./testhost";
import { scaled } from "./timeScale";

export interface SharedTestHost {
  // The running host (from the file's first test on).
  readonly host: TestHost;
  // An HTTP transport of the window `label` on the host, with the host's token unless
  // another is given.
  open(label: string, token?: string): HttpTransport;
}

export function useSharedTestHost(): SharedTestHost {
  let host: TestHost | undefined;
  const transports: HttpTransport[] = [];
  beforeAll(async () => {
    host = await startTestHost();
  });
  afterAll(async () => {
    for (const t of transports) t.close();
    await host?.stop();
  });
  const running = (): TestHost => {
    if (!host) throw new Error("the test host has not started");
    return host;
  };
  return {
    get host() {
      return running();
    },
    open(label, token) {
      const { baseUrl, token: own } = running();
      const t = createHttpTransport({ baseUrl, token: token ?? own, label, EventSource });
      transports.push(t);
      return t;
    },
  };
}

// Waits until `check` holds, looking every 20 ms; fails naming `what` after `ms` (stretched
// by VELMORA_TEST_TIME_SCALE).
export async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + scaled(ms);
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
