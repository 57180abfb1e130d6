// Benchmarks of the pages: the built pages in headless Chromium against a real
// velmora-testhost (by default the Release build's; `make bench` runs them through
// scripts/run-benchmarks.sh). One file at a time, so that the figures do not share the
// processors with another benchmark; their lines go straight to standard output.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 1,
    minWorkers: 1,
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 900_000,
    disableConsoleIntercept: true,
  },
});
