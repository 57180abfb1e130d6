import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EMPTY_RECENT_TEXT } from "@/pages/home/HomePage";
import { formatWeekTotal, greetingFor } from "@/pages/home/homeFormat";
import { loadDashboardStats } from "@/pages/home/useDashboardStats";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const DAY = 86_400_000;

afterEach(() => {
  vi.useRealTimers();
});

// A time text as the back end writes it (UTC, "+00:00", nine fraction digits).
function stamp(ms: number): string {
  return new Date(ms).toISOString().replace(/\.(\d{3})Z$/, ".$1000000+00:00");
}

function meetingWith(durations: (number | undefined)[]) {
  return (args: Record<string, unknown>) => ({
    id: args.meetingId,
    title: "x",
    created_at: "",
    updated_at: "",
    transcripts: durations.map((duration, i) => ({ id: `t${i}`, text: "hello", timestamp: "", duration })),
  });
}

async function openHome() {
  loadPage("/", "home");
  await screen.findByRole("heading", { level: 1 });
  await waitFor(() => expect(document.querySelector('section[data-loaded="true"]')).not.toBeNull());
}

function statistic(label: string): string {
  return document.querySelector(`[data-statistic="${label}"]`)?.textContent ?? "";
}

describe("home page texts", () => {
  it.each([
    [0, "Good evening"],
    [4, "Good evening"],
    [5, "Good morning"],
    [11, "Good morning"],
    [12, "Good afternoon"],
    [17, "Good afternoon"],
    [18, "Good evening"],
    [23, "Good evening"],
  ])("greets at hour %i with %s", (hour, greeting) => {
    expect(greetingFor(hour)).toBe(greeting);
  });

  it.each([
    [0, "0m"],
    [29, "0m"],
    [30, "1m"],
    [2_700, "45m"],
    [3_570, "1h"],
    [3_900, "1h 5m"],
    [7_200, "2h"],
    [7_229, "2h"],
  ])("writes %i s recorded this week as %s", (seconds, text) => {
    expect(formatWeekTotal(seconds)).toBe(text);
  });
});

describe("home page statistics", () => {
  const now = Date.UTC(2026, 11, 17, 12, 0);

  it("counts all meetings, lists the five newest and sums the lines of the last seven days", async () => {
    const ages = [8, 0.5, 6, 2, 30, 1, 3];
    const fake = useMainWindowBackend({
      api_get_meetings: () => ages.map((days, i) => ({ id: `m${i}`, title: `Meeting ${i}`, created_at: stamp(now - days * DAY) })),
      api_get_meeting: (args) => {
        if (args.meetingId === "m3") throw "Meeting not found: m3";
        if (args.meetingId === "m5") return meetingWith([12.5, undefined, 7.5])(args);
        return meetingWith([60, 60])(args);
      },
    });
    const stats = await loadDashboardStats(now);
    expect(stats.meetingCount).toBe(7);
    expect(stats.recent.map((m) => m.id)).toEqual(["m1", "m5", "m3", "m6", "m2"]);
    // m1, m2, m6: 120 s each; m5: 20 s (a line without duration counts 0); m3 fails.
    expect(stats.weekSeconds).toBe(380);
    const asked = fake.calls.filter((c) => c.cmd === "api_get_meeting").map((c) => c.args.meetingId);
    expect(asked.sort()).toEqual(["m1", "m2", "m3", "m5", "m6"]);
  });

  it("shows 0m, 0 and the empty text for no meetings", async () => {
    useMainWindowBackend();
    await openHome();
    expect(statistic("Meetings captured")).toBe("0");
    expect(statistic("Recorded this week")).toBe("0m");
    expect(screen.getByText(EMPTY_RECENT_TEXT)).toBeInTheDocument();
    expect(screen.queryByRole("link", { name: "View all" })).toBeNull();
  });

  it("shows 0, 0 and no list when the list fails, and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useMainWindowBackend({
      api_get_meetings: () => {
        throw "state not managed for field `state` on command `api_get_meetings`.";
      },
    });
    await openHome();
    expect(statistic("Meetings captured")).toBe("0");
    expect(statistic("Recorded this week")).toBe("0m");
    expect(screen.getByText(EMPTY_RECENT_TEXT)).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith("[useDashboardStats] failed:", "state not managed for field `state` on command `api_get_meetings`.");
  });
});

describe("home page header and list", () => {
  it("shows the local date and a two-digit 24-hour time, and a meeting of today by its time", async () => {
    // 00:05 local time; the meeting at 00:01 local is still yesterday in UTC.
    const at = new Date(2026, 11, 17, 0, 5);
    vi.useFakeTimers({ now: at, toFake: ["Date"] });
    useMainWindowBackend({
      api_get_meetings: () => [
        { id: "today", title: "Late call", created_at: stamp(new Date(2026, 11, 17, 0, 1).getTime()) },
        { id: "yesterday", title: "Review", created_at: stamp(new Date(2026, 11, 16, 23, 59).getTime()) },
      ],
      api_get_meeting: meetingWith([]),
    });
    await openHome();
    expect(screen.getByText("Thursday, December 17, 2026 · 00:05")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Good evening.");
    expect(screen.getByText("Your meetings stay on this machine.")).toBeInTheDocument();
    const today = screen.getByRole("link", { name: /Late call/ });
    expect(today).toHaveAttribute("href", "/meeting-details?id=today");
    expect(within(today).getByText("00:01")).toBeInTheDocument();
    expect(within(screen.getByRole("link", { name: /Review/ })).getByText("Dec 16")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "View all" })).toHaveAttribute("href", "/");
    expect(statistic("Meetings captured")).toBe("2");
  });

  it("applies a theme choice at once and stores it", async () => {
    useMainWindowBackend();
    await openHome();
    const group = screen.getByRole("radiogroup", { name: "Color theme" });
    expect(within(group).getByRole("radio", { name: "System" })).toBeChecked();
    await userEvent.click(within(group).getByRole("radio", { name: "Dark" }));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(window.localStorage.getItem("themeMode")).toBe("dark");
    await userEvent.click(within(group).getByRole("radio", { name: "Light" }));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(window.localStorage.getItem("themeMode")).toBe("light");
  });
});

describe("home page statistics and the sidebar", () => {
  it("claims nothing before the first answer, then follows the sidebar's list", async () => {
    const today = Date.now();
    let list = [
      { id: "m1", title: "Quarterly planning", created_at: stamp(today - 60_000) },
      { id: "m2", title: "Design review", created_at: stamp(today - 120_000) },
    ];
    const waiting: (() => void)[] = [];
    let held = true;
    useMainWindowBackend({
      api_get_meetings: () => (held ? new Promise((resolve) => waiting.push(() => resolve(list))) : list),
      api_get_meeting: meetingWith([60]),
      api_delete_meeting: ({ meetingId }) => {
        list = list.filter((m) => m.id !== meetingId);
        return null;
      },
    });
    const user = userEvent.setup();
    loadPage("/", "home");
    await screen.findByRole("heading", { level: 1 });
    // Before the list arrives: no "0", no "No recordings yet".
    expect(statistic("Meetings captured")).toBe("–");
    expect(screen.queryByText(EMPTY_RECENT_TEXT)).toBeNull();
    held = false;
    for (const release of waiting) release();
    await waitFor(() => expect(statistic("Meetings captured")).toBe("2"));

    const entry = document.querySelector<HTMLElement>('[data-sidebar] [data-meeting-id="m1"]')!;
    await user.click(within(entry).getByRole("button", { name: "Delete meeting" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(statistic("Meetings captured")).toBe("1"));
    expect(screen.queryByRole("link", { name: /Quarterly planning/ })).toBeNull();
  });
});
