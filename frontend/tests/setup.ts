import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, vi } from "vitest";
import { installTransport } from "@/bridge";
import { themeStore } from "@/theme/theme";
import { installSystemTheme } from "./support/systemTheme";

// Pages load in chunks of their own; on a busy machine (the whole suite in parallel workers)
// the first load of one can take several seconds.
configure({ asyncUtilTimeout: 15_000 });

// Files that run in Node (those against a real test host) have no document.
const hasDom = typeof window !== "undefined";

beforeEach(() => {
  if (hasDom) installSystemTheme();
});

afterEach(() => {
  vi.restoreAllMocks();
  installTransport(null);
  if (!hasDom) return;
  cleanup();
  toast.dismiss();
  themeStore.stop();
  window.localStorage.clear();
  window.sessionStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
});
