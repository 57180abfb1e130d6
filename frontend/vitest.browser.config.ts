// Browser tests: the built pages in headless Chromium against a real velmora-testhost.
// Each file starts its own test host; at most two files run at once. Every limit waits for
// the host and the browser, so all stretch by VELMORA_TEST_TIME_SCALE (4 for the
// AddressSanitizer host), expect.poll's one second too.
import { defineConfig } from "vitest/config";
import { scaled } from "./tests/support/timeScale";

export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 2,
    minWorkers: 1,
    fileParallelism: true,
    testTimeout: scaled(60_000),
    hookTimeout: scaled(60_000),
    expect: { poll: { timeout: scaled(1_000) } },
  },
});
