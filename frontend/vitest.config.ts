// Unit tests: the front end's modules in jsdom (or in Node where a file asks for it),
// on fake bridges; the HTTP transport's tests also reach a real velmora-testhost.
import { availableParallelism } from "node:os";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Local times in the tests are taken away from UTC (with a half-hour offset), so that a
// mix-up of local and UTC days or hours shows.
process.env.TZ = "Asia/Kolkata";

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { "@": resolve(__dirname, "src") } },
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
    testTimeout: 40_000,
    // At least two workers: Vitest's default of one fewer than the cores leaves a
    // two-core machine with one, and the suite waits on its pages about a third of the time.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
