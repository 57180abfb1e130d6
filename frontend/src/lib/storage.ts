// Browser-local and per-window storage that never fails: a store that cannot be read
// behaves as empty, a write that fails is dropped (the web view may refuse storage).

function local(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function read(store: Storage | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(store: Storage | null, key: string, value: string | null): void {
  try {
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    // Storage full or refused: the value is not kept, nothing else changes.
  }
}

export const readLocal = (key: string) => read(local(), key);
export const writeLocal = (key: string, value: string | null) => write(local(), key, value);
export const readWindow = (key: string) => read(session(), key);
export const writeWindow = (key: string, value: string | null) => write(session(), key, value);

// Browser-local storage for callers that report a failing store: these throw what the
// store throws (a refused store, a full quota).
export function readLocalOrThrow(key: string): string | null {
  return window.localStorage.getItem(key);
}
export function writeLocalOrThrow(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}
