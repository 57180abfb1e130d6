// The system's light/dark preference for tests (jsdom has none): `matchMedia` answers
// from here, and a change reaches every listener as the browser would send it.
type Listener = (event: MediaQueryListEvent) => void;

let prefersDark = false;
const listeners = new Set<Listener>();

export function setSystemPrefersDark(dark: boolean): void {
  if (dark === prefersDark) return;
  prefersDark = dark;
  for (const listener of [...listeners]) listener({ matches: dark } as MediaQueryListEvent);
}

export function installSystemTheme(): void {
  prefersDark = false;
  listeners.clear();
  window.matchMedia = (query: string) =>
    ({
      get matches() {
        return query === "(prefers-color-scheme: dark)" && prefersDark;
      },
      media: query,
      onchange: null,
      addEventListener: (_type: string, listener: Listener) => listeners.add(listener),
      removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
      addListener: (listener: Listener) => listeners.add(listener),
      removeListener: (listener: Listener) => listeners.delete(listener),
      dispatchEvent: () => true,
    }) as unknown as MediaQueryList;
}
