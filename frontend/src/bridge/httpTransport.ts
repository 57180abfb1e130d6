// The test bridge's transport: commands as `POST /invoke`, events from one server-sent
// event stream `GET /events` with a listener per event name. Pages served by
// velmora-testhost use it against their own origin; Node tests give a base address and
// an EventSource implementation.
import { type CommandArgs, type EventRoute, EventFanOut, type Transport, errorText } from "./transport";

export interface HttpTransportOptions {
  // "" for the page's own origin, else "http://127.0.0.1:PORT".
  baseUrl: string;
  token: string;
  label: string;
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
}

// Calls in flight at once; further calls wait, in the order they were made. A browser
// sends only six requests at a time to one host and queues the rest itself, but past
// its own number of outstanding requests from one page (about 1,600 in Chromium) it
// refuses them at once, unsent ("Failed to fetch"): a page asking about a thousand
// meetings together would lose answers. A limit well above six costs no speed.
export const MAX_CALLS_IN_FLIGHT = 64;

export interface HttpTransport extends Transport {
  // Closes the event stream (pages never need to; tests do, to let Node exit).
  close(): void;
}

// Runs `work` once fewer than `limit` earlier works are running; each gets its turn in
// the order it came.
function turnTaker(limit: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <T>(work: () => Promise<T>): Promise<T> => {
    if (running < limit) running++;
    else await new Promise<void>((start) => waiting.push(start));
    try {
      return await work();
    } finally {
      // The turn passes straight to the next in line, so no later call overtakes it.
      const next = waiting.shift();
      if (next) next();
      else running--;
    }
  };
}

async function answerOf(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  if (response.status === 401) throw "The test bridge refused the call: its token is missing or wrong";
  if (response.ok && type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer());
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw `The test bridge answered HTTP ${response.status} without a readable answer`;
  }
  if (body && typeof body === "object") {
    if (response.ok && "ok" in body) return body.ok;
    if ("err" in body) throw errorText(body.err);
  }
  throw `The test bridge answered HTTP ${response.status} without a readable answer`;
}

export function createHttpTransport(options: HttpTransportOptions): HttpTransport {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const Source = options.EventSource ?? globalThis.EventSource;
  const events = new EventFanOut();
  const inTurn = turnTaker(MAX_CALLS_IN_FLIGHT);
  // Every event name routed so far: each stream, also a replacement, listens to all.
  const names = new Set<string>();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;

  function stream(): { source: EventSource; opened: Promise<void> } {
    if (!source || !opened || source.readyState === Source.CLOSED) {
      const query = new URLSearchParams({ token: options.token, window: options.label });
      const es = new Source(`${options.baseUrl}/events?${query}`);
      source = es;
      for (const name of names) listenOn(es, name);
      opened = new Promise<void>((resolve, reject) => {
        if (es.readyState === Source.OPEN) resolve();
        es.addEventListener("open", () => resolve(), { once: true });
        es.addEventListener("error", () => {
          // A stream that was open reconnects by itself; one that never opened and
          // gave up is refused (a wrong token) or unreachable.
          if (es.readyState === Source.CLOSED) reject("The test bridge refused the event stream");
        });
      });
      opened.catch(() => {});
    }
    return { source, opened };
  }

  function listenOn(es: EventSource, name: string): void {
    es.addEventListener(name, (message) => {
      let payload: unknown;
      try {
        payload = JSON.parse((message as MessageEvent<string>).data);
      } catch (error) {
        console.error(`[bridge] Unreadable payload of event "${name}":`, error);
        return;
      }
      events.deliver(name, payload);
    });
  }

  return {
    kind: "http",
    label: options.label,
    async invoke(cmd: string, args?: CommandArgs) {
      const unreachable = (error: unknown) => `The test bridge cannot be reached: ${errorText(error)}`;
      let body: string;
      try {
        // The arguments as they are now: the request may wait for its turn.
        body = JSON.stringify({ window: options.label, cmd, args: args ?? {} });
      } catch (error) {
        throw unreachable(error);
      }
      // The request is outstanding until its answer has been read.
      return inTurn(async () => {
        let response: Response;
        try {
          response = await doFetch(`${options.baseUrl}/invoke`, {
            method: "POST",
            headers: { Authorization: `Bearer ${options.token}`, "Content-Type": "application/json" },
            body,
          });
        } catch (error) {
          throw unreachable(error);
        }
        return answerOf(response);
      });
    },
    route(name, deliver): EventRoute {
      const { source: es, opened: ready } = stream();
      if (!names.has(name)) {
        names.add(name);
        listenOn(es, name);
      }
      return { ready, remove: events.add(name, deliver) };
    },
    close() {
      source?.close();
      source = null;
      opened = null;
    },
  };
}
