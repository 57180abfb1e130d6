import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, vi } from "vitest";
import { installTransport } from "@/bridge";
import { themeStore } from "@/theme/theme";
import { installSystemTheme } from "./support/systemTheme";

beforeEach(() => installSystemTheme());

afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
  toast.dismiss();
  installTransport(null);
  themeStore.stop();
  window.localStorage.clear();
  window.sessionStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
});
