// The page bridge: the only way pages reach the back end. Commands by their snake_case
// names with camelCase argument keys, event subscriptions, the front-end broadcast,
// the window's label, the program's version, file drops and window dragging.
import { chooseTransport } from "./chooseTransport";
import { type CommandArgs, type Transport, type TransportKind, errorText } from "./transport";

export { errorText };
export type { CommandArgs, Transport, TransportKind };

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

let current: Transport | null = null;

function transport(): Transport {
  current ??= chooseTransport();
  return current;
}

// Replaces the page's transport (tests; the page itself chooses once, at start).
export function installTransport(next: Transport | null): void {
  current = next;
}

export function transportKind(): TransportKind {
  return transport().kind;
}

// The label of the window that shows this page.
export function currentWindowLabel(): string {
  return transport().label;
}

// Calls a back-end command. Resolves with its answer (a Uint8Array for raw bytes);
// rejects with the command's error text.
export function invoke<T = unknown>(cmd: string, args?: CommandArgs): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

// Subscribes `handler` to the event `event`. Resolves to the function that ends the
// subscription once the window receives the event; rejects with an error text when the
// window may not listen. Every event for the window reaches the page; this filters by
// name.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const t = transport();
  const route = t.route(event, (payload) => handler({ event, payload: payload as T }));
  let eventId: unknown;
  try {
    [eventId] = await Promise.all([t.invoke("plugin:event|listen", { event }), route.ready]);
  } catch (error) {
    route.remove();
    throw errorText(error);
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    route.remove();
    t.invoke("plugin:event|unlisten", { event, eventId }).catch((error) => {
      console.warn(`[bridge] Failed to stop listening to "${event}":`, errorText(error));
    });
  };
}

// Broadcasts a front-end event to every window, this one included.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await transport().invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// The program's version ("0.4.8").
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

// Starts moving the window with the pointer (the small windows' drag areas). The test
// bridge has no window to move and answers null.
export async function startDragging(): Promise<void> {
  await invoke("plugin:window|start_dragging");
}

export interface FileDropHandlers {
  onEnter?: (paths: string[]) => void;
  onLeave?: () => void;
  onDrop?: (paths: string[]) => void;
}

export const DRAG_ENTER_EVENT = "velmora:drag-enter";
export const DRAG_LEAVE_EVENT = "velmora:drag-leave";
export const DRAG_DROP_EVENT = "velmora:drag-drop";

function pathsOf(payload: unknown): string[] {
  const paths = payload && typeof payload === "object" && "paths" in payload ? payload.paths : null;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

// Files dragged over and dropped on the window. Resolves to the function that ends all
// three subscriptions.
export async function onFileDrop(handlers: FileDropHandlers): Promise<UnlistenFn> {
  const results = await Promise.allSettled([
    listen(DRAG_ENTER_EVENT, (e) => handlers.onEnter?.(pathsOf(e.payload))),
    listen(DRAG_LEAVE_EVENT, () => handlers.onLeave?.()),
    listen(DRAG_DROP_EVENT, (e) => handlers.onDrop?.(pathsOf(e.payload))),
  ]);
  const unlisteners = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const failure = results.find((r) => r.status === "rejected");
  if (failure) {
    unlisteners.forEach((unlisten) => unlisten());
    throw failure.reason;
  }
  return () => unlisteners.forEach((unlisten) => unlisten());
}
