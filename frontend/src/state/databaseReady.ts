// On the first launch the main window's services start before the database exists (the
// onboarding flow creates it): the back end then refuses every database command with
// its "state not managed" text. That is the normal first-launch state, not a failure to
// report; the back end announces the new database with "database-initialized", after
// which such loads are asked again.
import { useCallback, useRef } from "react";
import { errorText } from "@/bridge";
import { useBridgeEvent } from "@/bridge/subscription";

export const DATABASE_INITIALIZED_EVENT = "database-initialized";

export function isDatabaseNotReady(error: unknown): boolean {
  return /^state not managed for field `state` /.test(errorText(error));
}

// For a view whose `load` asks database commands: the returned check tells a failure
// that only means "no database yet" (true; nothing to log) and arranges for `load` to
// run once more when the database exists. Several such failures of one load bring one
// more run.
export function useLoadAgainWhenDatabaseReady(load: () => void): (error: unknown) => boolean {
  const made = useRef(false);
  const waiting = useRef(false);
  const latest = useRef(load);
  latest.current = load;
  const again = useCallback(() => {
    if (!waiting.current) return;
    waiting.current = false;
    latest.current();
  }, []);
  useBridgeEvent(DATABASE_INITIALIZED_EVENT, () => {
    made.current = true;
    again();
  });
  return useCallback(
    (error: unknown) => {
      if (!isDatabaseNotReady(error)) return false;
      waiting.current = true;
      // The database may have been made while this answer was on its way.
      if (made.current) setTimeout(again, 0);
      return true;
    },
    [again],
  );
}
