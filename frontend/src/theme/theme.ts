// The theme: a stored mode ("system", "light" or "dark"), resolved against the system's
// light/dark preference and applied to the whole document (the "dark" class and the
// colour scheme). Under "system" the resolved theme follows changes of the preference.
// One store per page; React code reads it through `useTheme`.
import { readLocal, writeLocal } from "@/lib/storage";

export type ThemeMode = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export const THEME_MODE_KEY = "themeMode";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function parseThemeMode(value: string | null): ThemeMode {
  return value === "light" || value === "dark" ? value : "system";
}

export function resolveTheme(mode: ThemeMode, systemPrefersDark: boolean): ResolvedTheme {
  if (mode === "system") return systemPrefersDark ? "dark" : "light";
  return mode;
}

export function applyTheme(resolved: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", resolved === "dark");
  root.style.colorScheme = resolved;
}

export interface ThemeState {
  themeMode: ThemeMode;
  resolvedTheme: ResolvedTheme;
}

type Listener = () => void;

function systemQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

class ThemeStore {
  private mode: ThemeMode = "system";
  private systemDark = false;
  private state: ThemeState = { themeMode: "system", resolvedTheme: "light" };
  private listeners = new Set<Listener>();
  private query: MediaQueryList | null = null;
  private started = false;

  // Reads the stored mode and the system preference, applies the result and starts
  // following the preference. Idempotent.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.mode = parseThemeMode(readLocal(THEME_MODE_KEY));
    this.query = systemQuery();
    this.systemDark = this.query?.matches ?? false;
    this.query?.addEventListener?.("change", this.onSystemChange);
    this.update();
  }

  // Stops following the system preference (tests, page teardown).
  stop(): void {
    this.query?.removeEventListener?.("change", this.onSystemChange);
    this.query = null;
    this.started = false;
  }

  setThemeMode = (mode: ThemeMode): void => {
    this.start();
    this.mode = mode;
    writeLocal(THEME_MODE_KEY, mode);
    this.update();
  };

  getState = (): ThemeState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private onSystemChange = (event: MediaQueryListEvent): void => {
    this.systemDark = event.matches;
    this.update();
  };

  private update(): void {
    const resolvedTheme = resolveTheme(this.mode, this.systemDark);
    applyTheme(resolvedTheme);
    if (this.state.themeMode !== this.mode || this.state.resolvedTheme !== resolvedTheme) {
      this.state = { themeMode: this.mode, resolvedTheme };
      for (const listener of this.listeners) listener();
    }
  }
}

export const themeStore = new ThemeStore();
export const setThemeMode = themeStore.setThemeMode;
