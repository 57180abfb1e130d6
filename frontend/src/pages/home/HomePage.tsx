// The home page: today's date and time, a greeting, the theme switch, the meeting
// statistics and the five newest recordings.
import { useEffect, useState } from "react";
import { Link } from "wouter";
import { HOME_CLOCK_REFRESH_MS } from "@/config";
import { formatClockTime, formatFullDate, parseTimestamp } from "@/lib/dates";
import { useOptionalSidebar } from "@/state/SidebarProvider";
import { useTheme } from "@/theme/useTheme";
import { ThemeSwitch } from "./ThemeSwitch";
import { formatRecentDate, formatWeekTotal, greetingFor } from "./homeFormat";
import { useDashboardStats } from "./useDashboardStats";

export const EMPTY_RECENT_TEXT = "No recordings yet. Start one from the sidebar.";
const NOT_LOADED = "–";

function useClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), HOME_CLOCK_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Statistic({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-xl border bg-surface px-5 py-4 shadow-sm">
      <div className="text-xs font-medium tracking-wide text-subtle uppercase">{label}</div>
      <div className="mt-1.5 text-3xl font-semibold tracking-tight tabular-nums" data-statistic={label}>
        {value}
      </div>
    </div>
  );
}

export default function HomePage() {
  const now = useClock();
  // The theme store itself, so the page also works in a frame without the shared services.
  const { themeMode, setThemeMode } = useTheme();
  // The sidebar's meeting list, where the window has one: the statistics follow it.
  const stats = useDashboardStats(useOptionalSidebar()?.meetings);

  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-8 px-10 py-12">
      <header className="flex items-start justify-between gap-6">
        <div className="flex min-w-0 flex-col gap-1.5">
          <p className="text-sm text-subtle tabular-nums">
            {formatFullDate(now)} · {formatClockTime(now)}
          </p>
          <h1 className="text-3xl font-semibold tracking-tight">{greetingFor(now.getHours())}.</h1>
          <p className="text-sm text-muted">Your meetings stay on this machine.</p>
        </div>
        <ThemeSwitch mode={themeMode} onChange={setThemeMode} />
      </header>

      <section aria-label="Statistics" data-loaded={stats.loaded} className="grid grid-cols-2 gap-4">
        <Statistic label="Meetings captured" value={stats.loaded ? String(stats.meetingCount) : NOT_LOADED} />
        <Statistic label="Recorded this week" value={stats.loaded ? formatWeekTotal(stats.weekSeconds) : NOT_LOADED} />
      </section>

      <section aria-labelledby="recent-recordings" className="rounded-xl border bg-surface shadow-sm">
        <div className="flex items-center justify-between border-b px-5 py-3">
          <h2 id="recent-recordings" className="text-sm font-semibold">
            Recent recordings
          </h2>
          {stats.recent.length > 0 && (
            <Link href="/" className="text-xs font-medium text-subtle hover:text-foreground">
              View all
            </Link>
          )}
        </div>
        {!stats.loaded ? (
          // Until the first answer the page claims nothing: no "0", no "No recordings yet".
          <p className="px-5 py-6 text-sm text-subtle" aria-busy="true">
            {NOT_LOADED}
          </p>
        ) : stats.recent.length === 0 ? (
          <p className="px-5 py-6 text-sm text-subtle">{EMPTY_RECENT_TEXT}</p>
        ) : (
          <ul className="divide-y">
            {stats.recent.map((meeting) => (
              <li key={meeting.id}>
                <Link
                  href={`/meeting-details?id=${encodeURIComponent(meeting.id)}`}
                  className="flex items-center justify-between gap-4 px-5 py-3 text-sm hover:bg-accent-soft"
                >
                  <span className="truncate font-medium">{meeting.title}</span>
                  <span className="shrink-0 text-xs text-subtle tabular-nums">
                    {formatRecentDate(new Date(parseTimestamp(meeting.created_at)), now)}
                  </span>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
