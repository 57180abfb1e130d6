import { useSyncExternalStore } from "react";
import { themeStore, type ThemeState } from "./theme";

// The page's theme: the stored mode and the theme it resolves to.
export function useTheme(): ThemeState & { setThemeMode: typeof themeStore.setThemeMode } {
  const state = useSyncExternalStore(themeStore.subscribe, themeStore.getState, themeStore.getState);
  return { ...state, setThemeMode: themeStore.setThemeMode };
}
