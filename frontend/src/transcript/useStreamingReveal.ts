// The letter-by-letter reveal of the newest row while a recording streams: how many
// characters of the row `id` show now (null: show it in full).
import { useEffect, useState } from "react";
import { REVEAL_INTERVAL_MS, revealSchedule } from "./transcriptText";

export function useStreamingReveal(active: boolean, id: string | null, length: number): { id: string | null; shown: number | null } {
  const [state, setState] = useState<{ id: string | null; shown: number | null }>({ id: null, shown: null });

  useEffect(() => {
    if (!active || id === null) {
      setState({ id: null, shown: null });
      return;
    }
    const schedule = revealSchedule(length);
    let tick = 0;
    setState({ id, shown: schedule[0] });
    if (schedule.length === 1) return;
    const timer = setInterval(() => {
      tick += 1;
      setState({ id, shown: schedule[tick] });
      if (tick >= schedule.length - 1) clearInterval(timer);
    }, REVEAL_INTERVAL_MS);
    return () => clearInterval(timer);
    // A reveal restarts only for a new row, not when its text grows.
  }, [active, id]);

  return state;
}
