// The home page's texts: the greeting by the hour, the week's recorded time, and the
// date shown beside a recent recording.
import { formatClockTime, formatMonthDay, isSameLocalDay } from "@/lib/dates";

export function greetingFor(hour: number): string {
  if (hour < 5) return "Good evening";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

// Seconds as whole minutes (rounded): "0m", "45m", "2h", "1h 5m".
export function formatWeekTotal(seconds: number): string {
  const minutes = Math.round(Math.max(0, seconds) / 60);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${rest}m`;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

// A meeting of today by its time ("09:41"), any other by month and day ("Dec 16").
export function formatRecentDate(created: Date, now: Date): string {
  if (Number.isNaN(created.getTime())) return "";
  return isSameLocalDay(created, now) ? formatClockTime(created) : formatMonthDay(created);
}
