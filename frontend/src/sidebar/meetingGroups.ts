// The sidebar's meeting list: which meetings a search keeps, their day groups and the
// date line under each title.
import type { MeetingListEntry, SearchResult } from "@/bridge/records";
import { formatClockTime, formatMonthDay, isSameLocalDay, parseTimestamp } from "@/lib/dates";
import { NEW_CALL_PLACEHOLDER } from "@/state/SidebarProvider";

export type DayGroup = "today" | "yesterday" | "earlier";

export const DAY_GROUP_HEADINGS: Readonly<Record<DayGroup, string>> = {
  today: "Today",
  yesterday: "Yesterday",
  earlier: "Earlier",
};

const GROUP_ORDER: readonly DayGroup[] = ["today", "yesterday", "earlier"];

// The local calendar day of `created_at` against `now`; a missing or unreadable time is
// "earlier".
export function dayGroupOf(createdAt: string | null | undefined, now: Date): DayGroup {
  const instant = parseTimestamp(createdAt);
  if (Number.isNaN(instant)) return "earlier";
  const created = new Date(instant);
  if (isSameLocalDay(created, now)) return "today";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  return isSameLocalDay(created, yesterday) ? "yesterday" : "earlier";
}

// "Dec 16 · 09:05", or null when the time cannot be read.
export function meetingDateLine(createdAt: string | null | undefined): string | null {
  const instant = parseTimestamp(createdAt);
  if (Number.isNaN(instant)) return null;
  const date = new Date(instant);
  return `${formatMonthDay(date)} · ${formatClockTime(date)}`;
}

// The meetings the list shows: never the placeholder; with a search text, those among
// the results or whose title holds the text (both lower-cased).
export function visibleMeetings(
  meetings: readonly MeetingListEntry[],
  searchText: string,
  results: readonly SearchResult[],
): MeetingListEntry[] {
  const listed = meetings.filter((meeting) => meeting.id !== NEW_CALL_PLACEHOLDER.id);
  const needle = searchText.toLowerCase();
  if (!searchText.trim()) return listed;
  const found = new Set(results.map((result) => result.id));
  return listed.filter((meeting) => found.has(meeting.id) || (meeting.title ?? "").toLowerCase().includes(needle));
}

export interface MeetingGroup {
  group: DayGroup;
  heading: string;
  meetings: MeetingListEntry[];
}

// Day groups in the order Today, Yesterday, Earlier, without empty ones; each keeps the
// incoming order.
export function groupMeetingsByDay(meetings: readonly MeetingListEntry[], now: Date): MeetingGroup[] {
  const byGroup = new Map<DayGroup, MeetingListEntry[]>(GROUP_ORDER.map((group) => [group, []]));
  for (const meeting of meetings) byGroup.get(dayGroupOf(meeting.created_at, now))?.push(meeting);
  return GROUP_ORDER.filter((group) => (byGroup.get(group) ?? []).length > 0).map((group) => ({
    group,
    heading: DAY_GROUP_HEADINGS[group],
    meetings: byGroup.get(group) ?? [],
  }));
}

// The list as drawn, one row after the other: each group's heading, then its meetings.
export type ListRow =
  | { kind: "heading"; key: string; group: DayGroup; heading: string; first: boolean }
  | { kind: "meeting"; key: string; group: DayGroup; heading: string; meeting: MeetingListEntry };

export function listRows(groups: readonly MeetingGroup[]): ListRow[] {
  const rows: ListRow[] = [];
  groups.forEach(({ group, heading, meetings }, index) => {
    rows.push({ kind: "heading", key: `heading-${group}`, group, heading, first: index === 0 });
    for (const meeting of meetings) rows.push({ kind: "meeting", key: `meeting-${meeting.id}`, group, heading, meeting });
  });
  return rows;
}
