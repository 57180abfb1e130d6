// Picks the page's transport once, at start: the desktop window's injected object when
// it is there, else the test bridge when the page was opened with
// "#bridge=TOKEN&window=LABEL" (or earlier in this window, kept in per-window storage),
// else none.
import { readWindow, writeWindow } from "@/lib/storage";
import { createHttpTransport } from "./httpTransport";
import { createNoTransport } from "./noTransport";
import type { Transport } from "./transport";
import { createWebKitTransport } from "./webkitTransport";

export const BRIDGE_TOKEN_KEY = "velmora.bridge.token";
export const BRIDGE_WINDOW_KEY = "velmora.bridge.window";

// Reads the test bridge's address from the fragment, keeps it in per-window storage and
// takes it out of the address bar, so that moves and reloads keep it and it is never
// copied with the address.
function testBridgeFromAddress(win: Window): { token: string; label: string } | null {
  const fragment = new URLSearchParams(win.location.hash.replace(/^#/, ""));
  const token = fragment.get("bridge");
  if (token) {
    writeWindow(BRIDGE_TOKEN_KEY, token);
    writeWindow(BRIDGE_WINDOW_KEY, fragment.get("window") || "main");
    try {
      win.history.replaceState(win.history.state, "", win.location.pathname + win.location.search);
    } catch {
      // An address that cannot be rewritten keeps its fragment; nothing depends on it.
    }
  }
  const stored = readWindow(BRIDGE_TOKEN_KEY);
  return stored ? { token: stored, label: readWindow(BRIDGE_WINDOW_KEY) || "main" } : null;
}

export function chooseTransport(win: Window = window): Transport {
  const ipc = win.__VELMORA_IPC__;
  if (ipc) return createWebKitTransport(ipc);
  const bridge = testBridgeFromAddress(win);
  if (bridge) return createHttpTransport({ baseUrl: "", ...bridge });
  return createNoTransport();
}
