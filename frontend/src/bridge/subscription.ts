// Subscriptions tied to a view's life: the view may go away before a subscription has
// finished setting up; it is then undone the moment it is ready and delivers nothing.
import { useEffect, useRef } from "react";
import { type EventHandler, type UnlistenFn, errorText, listen } from "./index";

// Starts `subscribe` and returns the function that ends it, whether the subscription is
// ready yet or not. After that function has run, no event reaches `handler`.
export function subscribeUntilDisposed<T>(
  event: string,
  handler: EventHandler<T>,
  subscribe: typeof listen = listen,
): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  subscribe<T>(event, (e) => {
    if (!disposed) handler(e);
  }).then(
    (fn) => {
      if (disposed) fn();
      else unlisten = fn;
    },
    (error) => {
      if (!disposed) console.error(`[bridge] Failed to listen to "${event}":`, errorText(error));
    },
  );
  return () => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}

// Listens to `event` while the calling component is mounted. The newest `handler` is
// called; changing it does not subscribe again.
export function useBridgeEvent<T = unknown>(event: string, handler: EventHandler<T>): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribeUntilDisposed<T>(event, (e) => latest.current(e)), [event]);
}
