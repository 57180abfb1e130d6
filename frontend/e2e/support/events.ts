// The page's event stream as the page itself sees it, for tests that send events to a
// page: whether the stream is open (from then on the test host sends it every event for
// its window), the event names the page routes, and how many events of each name the
// page's listeners have handled. `watchEventStream` goes in before the page loads.
import type { Page } from "playwright-core";

interface EventStreamState {
  open: boolean;
  names: string[];
  handled: Record<string, number>;
}

export async function watchEventStream(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const state: EventStreamState = { open: false, names: [], handled: {} };
    (window as unknown as { __eventStream: EventStreamState }).__eventStream = state;
    const Native = window.EventSource;
    const add = Native.prototype.addEventListener as (this: EventSource, type: string, listener: unknown, options?: unknown) => void;
    const own = new Set(["open", "error", "message"]);
    Native.prototype.addEventListener = function (this: EventSource, type: string, listener: unknown, options?: unknown) {
      if (own.has(type) || typeof listener !== "function") return add.call(this, type, listener, options);
      if (!state.names.includes(type)) state.names.push(type);
      return add.call(
        this,
        type,
        function (this: EventSource, event: Event) {
          try {
            listener.call(this, event);
          } finally {
            state.handled[type] = (state.handled[type] ?? 0) + 1;
          }
        },
        options,
      );
    } as EventSource["addEventListener"];
    window.EventSource = class extends Native {
      constructor(url: string | URL, init?: EventSourceInit) {
        super(url, init);
        add.call(this, "open", () => (state.open = true));
      }
    };
  });
}

// Resolves once the page's stream is open and the page routes every one of `names`: an
// event of those names sent from then on reaches the page's listeners.
export async function eventStreamListening(page: Page, names: string[]): Promise<void> {
  await page.waitForFunction((wanted) => {
    const state = (window as unknown as { __eventStream?: EventStreamState }).__eventStream;
    return !!state && state.open && wanted.every((name) => state.names.includes(name));
  }, names);
}

// How many events named `name` the page's listeners have handled so far.
export function eventsHandled(page: Page, name: string): Promise<number> {
  return page.evaluate((wanted) => (window as unknown as { __eventStream?: EventStreamState }).__eventStream?.handled[wanted] ?? 0, name);
}
