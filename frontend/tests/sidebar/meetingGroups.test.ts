// Day groups and date lines of the sidebar's meetings, in the tests' time zone
// (Asia/Kolkata, UTC+05:30), so a mix-up of local and UTC days shows.
import { describe, expect, it } from "vitest";
import { dayGroupOf, groupMeetingsByDay, meetingDateLine, visibleMeetings } from "@/sidebar/meetingGroups";

// 10:00 local on 17 December 2026.
const NOW = new Date(2026, 11, 17, 10, 0, 0);

describe("day groups", () => {
  const cases: { createdAt: string | null | undefined; group: string }[] = [
    { createdAt: "2026-12-16T23:59:00+05:30", group: "yesterday" },
    { createdAt: "2026-12-16T18:29:59+00:00", group: "yesterday" }, // 23:59:59 local
    { createdAt: "2026-12-16T18:30:00+00:00", group: "today" }, // midnight local
    { createdAt: "2026-12-17T09:59:00.123456789+05:30", group: "today" },
    { createdAt: "2026-12-17T23:00:00+05:30", group: "today" },
    { createdAt: "2026-12-15T23:59:59+05:30", group: "earlier" },
    { createdAt: "2026-12-15T18:30:00+00:00", group: "yesterday" }, // 00:00 local on the 16th
    { createdAt: "2025-12-16T12:00:00+05:30", group: "earlier" }, // same day, a year before
    { createdAt: "", group: "earlier" },
    { createdAt: null, group: "earlier" },
    { createdAt: undefined, group: "earlier" },
    { createdAt: "not a date", group: "earlier" },
  ];
  for (const { createdAt, group } of cases) {
    it(`puts ${JSON.stringify(createdAt)} under ${group}`, () => {
      expect(dayGroupOf(createdAt, NOW)).toBe(group);
    });
  }

  it("knows yesterday across the first of a month", () => {
    const firstOfMarch = new Date(2026, 2, 1, 8, 0, 0);
    expect(dayGroupOf("2026-02-28T23:59:00+05:30", firstOfMarch)).toBe("yesterday");
  });

  it("lists the groups in order without empty ones, keeping each group's order", () => {
    const meetings = [
      { id: "a", title: "A", created_at: "2026-12-17T09:00:00+05:30" },
      { id: "b", title: "B", created_at: "" },
      { id: "c", title: "C", created_at: "2026-12-17T08:00:00+05:30" },
      { id: "d", title: "D", created_at: "2026-12-01T08:00:00+05:30" },
    ];
    expect(groupMeetingsByDay(meetings, NOW).map((g) => [g.heading, g.meetings.map((m) => m.id)])).toEqual([
      ["Today", ["a", "c"]],
      ["Earlier", ["b", "d"]],
    ]);
  });
});

describe("date line", () => {
  it("writes the local short date and 24-hour time, or nothing for an unreadable time", () => {
    expect(meetingDateLine("2026-12-16T18:29:00+00:00")).toBe("Dec 16 · 23:59");
    expect(meetingDateLine("2026-12-17T00:05:00.999999999+05:30")).toBe("Dec 17 · 00:05");
    expect(meetingDateLine("")).toBeNull();
    expect(meetingDateLine("yesterday")).toBeNull();
  });
});

describe("search filter", () => {
  const meetings = [
    { id: "intro-call", title: "+ New Call", created_at: "" },
    { id: "m1", title: "Quarterly Planning", created_at: "" },
    { id: "m2", title: "Design review", created_at: "" },
    { id: "m3", title: "Standup", created_at: "" },
  ];
  const results = [{ id: "m3", title: "Standup", matchContext: "…the budget…", timestamp: "" }];

  it("never lists the placeholder and keeps everything for a blank text", () => {
    expect(visibleMeetings(meetings, "", results).map((m) => m.id)).toEqual(["m1", "m2", "m3"]);
    expect(visibleMeetings(meetings, "   ", results).map((m) => m.id)).toEqual(["m1", "m2", "m3"]);
  });

  it("keeps titles holding the text in any letter case and the search results", () => {
    expect(visibleMeetings(meetings, "PLAN", results).map((m) => m.id)).toEqual(["m1", "m3"]);
    expect(visibleMeetings(meetings, "budget", []).map((m) => m.id)).toEqual([]);
  });
});
