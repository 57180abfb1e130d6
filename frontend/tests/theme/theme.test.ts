import { describe, expect, it, vi } from "vitest";
import { THEME_HEAD_SCRIPT } from "@/theme/headScript";
import { THEME_MODE_KEY, setThemeMode, themeStore } from "@/theme/theme";
import { setSystemPrefersDark } from "../support/systemTheme";

const root = document.documentElement;
const runHeadScript = () => new Function(THEME_HEAD_SCRIPT)();
const shown = () => ({ dark: root.classList.contains("dark"), scheme: root.style.colorScheme });

describe("the head script", () => {
  const cases: [string | null, boolean, boolean][] = [
    // stored mode, system prefers dark, dark
    ["dark", false, true],
    ["dark", true, true],
    ["light", false, false],
    ["light", true, false],
    ["system", false, false],
    ["system", true, true],
    [null, false, false],
    [null, true, true],
    ["sepia", true, true],
  ];
  it.each(cases)("stored %s, system dark %s: dark %s", (stored, systemDark, dark) => {
    if (stored !== null) window.localStorage.setItem(THEME_MODE_KEY, stored);
    setSystemPrefersDark(systemDark);
    runHeadScript();
    expect(shown()).toEqual({ dark, scheme: dark ? "dark" : "light" });
  });

  it.each([false, true])("treats storage that cannot be read as empty (system dark %s)", (systemDark) => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    setSystemPrefersDark(systemDark);
    runHeadScript();
    expect(shown().dark).toBe(systemDark);
  });
});

describe("the theme", () => {
  it("stores the chosen mode and applies it at once", () => {
    themeStore.start();
    setThemeMode("dark");
    expect(window.localStorage.getItem(THEME_MODE_KEY)).toBe("dark");
    expect(shown()).toEqual({ dark: true, scheme: "dark" });
    expect(themeStore.getState()).toEqual({ themeMode: "dark", resolvedTheme: "dark" });
  });

  it("follows the system under \"system\" only", () => {
    themeStore.start();
    setThemeMode("system");
    setSystemPrefersDark(true);
    expect(themeStore.getState().resolvedTheme).toBe("dark");
    setThemeMode("light");
    setSystemPrefersDark(false);
    setSystemPrefersDark(true);
    expect(themeStore.getState().resolvedTheme).toBe("light");
    expect(shown().dark).toBe(false);
  });

  it("starts from the stored mode, and from \"system\" when storage fails", () => {
    window.localStorage.setItem(THEME_MODE_KEY, "dark");
    themeStore.start();
    expect(themeStore.getState().themeMode).toBe("dark");
    themeStore.stop();
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    themeStore.start();
    expect(themeStore.getState()).toEqual({ themeMode: "system", resolvedTheme: "light" });
    setThemeMode("dark"); // the write fails quietly; the mode still applies
    expect(shown().dark).toBe(true);
  });
});
