// What the bridge needs of a way to reach the back end. Two transports exist: the
// desktop window's injected object (WebKit) and the test bridge over HTTP
// (velmora-testhost); a page without either gets one whose calls all fail.

export type TransportKind = "webkit" | "http" | "none";

export type CommandArgs = Record<string, unknown>;

export interface EventRoute {
  // Settles once the transport receives events for this window (the HTTP event stream
  // is open); rejects with a text when it never will.
  ready: Promise<void>;
  // Stops delivery through this route at once. Idempotent.
  remove: () => void;
}

export interface Transport {
  readonly kind: TransportKind;
  // The label of the window that shows the page ("main", "recorder-widget", ...).
  readonly label: string;
  // Runs a command. Resolves with its JSON answer, or a Uint8Array for a raw-bytes
  // answer; rejects with the error text (always a string).
  invoke(cmd: string, args?: CommandArgs): Promise<unknown>;
  // Delivers the payload of every event named `name` that reaches this window, in the
  // order the back end sent them, until the route is removed.
  route(name: string, deliver: (payload: unknown) => void): EventRoute;
}

// The error text of a failure, whatever shape it arrived in.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error && typeof error.message === "string") {
    return error.message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// Local fan-out of events by name, shared by the transports: one set of receivers per
// event name.
export class EventFanOut {
  private receivers = new Map<string, Set<(payload: unknown) => void>>();

  add(name: string, deliver: (payload: unknown) => void, onFirst?: () => void): () => void {
    let set = this.receivers.get(name);
    if (!set) {
      set = new Set();
      this.receivers.set(name, set);
      onFirst?.();
    }
    // A wrapper per route, so that the same function routed twice is two routes.
    const receiver = (payload: unknown) => deliver(payload);
    set.add(receiver);
    return () => {
      set.delete(receiver);
    };
  }

  deliver(name: string, payload: unknown): void {
    const set = this.receivers.get(name);
    if (!set) return;
    for (const receiver of [...set]) {
      try {
        receiver(payload);
      } catch (error) {
        console.error(`[bridge] A handler of "${name}" failed:`, error);
      }
    }
  }
}
