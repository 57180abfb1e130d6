// The transport of a page that has no way to the back end: opened from a plain file or
// a server that is not the test bridge. Every call fails with a text saying so.
import type { Transport } from "./transport";

export const NO_BACKEND_TEXT =
  "This page is not connected to the Velmora back end: it has no desktop window bridge and no test bridge address.";

export function createNoTransport(label = "main"): Transport {
  return {
    kind: "none",
    label,
    invoke: () => Promise.reject(NO_BACKEND_TEXT),
    route: () => {
      const ready = Promise.reject(NO_BACKEND_TEXT);
      ready.catch(() => {});
      return { ready, remove: () => {} };
    },
  };
}
