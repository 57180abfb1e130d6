// What the two prompt windows share: the prompt's state, kept by its event and read once
// from the detection status, and answers sent one at a time.
import { useEffect, useState } from "react";
import { errorText, listen } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { MeetingDetectionStatus } from "@/bridge/records";

// Follows `event`, and once subscribed reads the starting value from
// `get_meeting_detection_status`: an event sent while the window was loading, or while
// the status was on its way, is not lost. Each event replaces the value and makes the
// buttons usable again; a status that answers after an event leaves the event's value,
// which is at least as new (the back end records a prompt in the status before it sends
// its event).
export function usePromptState<T>(
  event: string,
  fromStatus: (status: MeetingDetectionStatus | null) => T | null,
): { value: T | null; busy: boolean; answer: (send: () => Promise<unknown>, what: string) => Promise<void> } {
  const [value, setValue] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let disposed = false;
    let heard = false;
    let unlisten: (() => void) | null = null;
    (async () => {
      try {
        const fn = await listen<T>(event, ({ payload }) => {
          if (disposed) return;
          heard = true;
          setValue(payload ?? null);
          setBusy(false);
        });
        if (disposed) {
          fn();
          return;
        }
        unlisten = fn;
      } catch (error) {
        console.error(`Failed to listen to "${event}":`, errorText(error));
      }
      if (disposed) return;
      try {
        const status = await call("get_meeting_detection_status");
        if (!disposed && !heard) {
          const initial = fromStatus(status);
          if (initial !== null) setValue(initial);
        }
      } catch (error) {
        console.error("Failed to load meeting detection status:", errorText(error));
      }
    })();
    return () => {
      disposed = true;
      unlisten?.();
    };
    // The status is read once per window; `fromStatus` is a plain reader.
  }, [event]);

  const answer = async (send: () => Promise<unknown>, what: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await send();
    } catch (error) {
      console.error(`Failed to ${what}:`, errorText(error));
      setBusy(false);
    }
  };

  return { value, busy, answer };
}
