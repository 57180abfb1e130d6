// The home page's statistics: the number of meetings,
// the five newest, and the time recorded in the meetings of the last seven days (the
// sum of their transcript lines' durations).
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { MeetingDetails, MeetingListEntry } from "@/bridge/records";
import { RECENT_RECORDINGS_SHOWN, WEEK_MS } from "@/config";
import { parseTimestamp } from "@/lib/dates";

export interface DashboardStats {
  meetingCount: number;
  weekSeconds: number;
  recent: MeetingListEntry[];
  loaded: boolean;
}

export const EMPTY_STATS: DashboardStats = { meetingCount: 0, weekSeconds: 0, recent: [], loaded: false };

function createdAt(meeting: MeetingListEntry): number {
  const time = parseTimestamp(meeting.created_at);
  return Number.isNaN(time) ? 0 : time;
}

function recordedSeconds(meeting: MeetingDetails | null): number {
  if (!meeting || !Array.isArray(meeting.transcripts)) return 0;
  return meeting.transcripts.reduce((sum, line) => {
    const duration = Number(line?.duration);
    return sum + (Number.isFinite(duration) ? duration : 0);
  }, 0);
}

export async function loadDashboardStats(now: number): Promise<DashboardStats> {
  const meetings = await call("api_get_meetings");
  const list = Array.isArray(meetings) ? meetings : [];
  const newestFirst = [...list].sort((a, b) => createdAt(b) - createdAt(a));
  const thisWeek = list.filter((m) => now - createdAt(m) <= WEEK_MS);
  // A meeting that cannot be read counts as one without lines.
  const details = await Promise.all(
    thisWeek.map((m) => call("api_get_meeting", { meetingId: m.id }).catch(() => null)),
  );
  return {
    meetingCount: list.length,
    weekSeconds: details.reduce((sum, meeting) => sum + recordedSeconds(meeting), 0),
    recent: newestFirst.slice(0, RECENT_RECORDINGS_SHOWN),
    loaded: true,
  };
}

// Loaded when the page opens, and again whenever `meetingList` changes to another list
// (the sidebar's, refetched after a save, an import, a rename or a delete), so the
// figures never lag behind the meetings the sidebar lists. The newest load wins; a
// reload keeps the figures shown until its answer arrives.
export function useDashboardStats(meetingList?: unknown): DashboardStats {
  const [stats, setStats] = useState(EMPTY_STATS);
  const newest = useRef(0);
  useEffect(() => {
    const load = ++newest.current;
    let live = true;
    const current = () => live && load === newest.current;
    loadDashboardStats(Date.now()).then(
      (loaded) => current() && setStats(loaded),
      (error) => {
        console.error("[useDashboardStats] failed:", errorText(error));
        if (current()) setStats({ ...EMPTY_STATS, loaded: true });
      },
    );
    return () => {
      live = false;
    };
  }, [meetingList]);
  return stats;
}
