// Dates and times as the pages show them: US English, local time zone, two-digit hours
// on a 24-hour clock ("h23": 00:05, never 24:05).
import { DISPLAY_LOCALE } from "@/config";

const fullDate = new Intl.DateTimeFormat(DISPLAY_LOCALE, {
  weekday: "long",
  month: "long",
  day: "numeric",
  year: "numeric",
});
const clockTime = new Intl.DateTimeFormat(DISPLAY_LOCALE, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
const monthDay = new Intl.DateTimeFormat(DISPLAY_LOCALE, { month: "short", day: "numeric" });

// "Thursday, December 17, 2026"
export function formatFullDate(date: Date): string {
  return fullDate.format(date);
}

// "00:05", "17:42"
export function formatClockTime(date: Date): string {
  return clockTime.format(date);
}

// "Dec 16"
export function formatMonthDay(date: Date): string {
  return monthDay.format(date);
}

export function isSameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The instant a back-end time text names, in milliseconds; NaN when it names none. The
// back end may write up to nine fraction digits; milliseconds are kept.
export function parseTimestamp(text: string | null | undefined): number {
  if (!text) return Number.NaN;
  const trimmed = text.replace(/(\.\d{3})\d+/, "$1");
  return Date.parse(trimmed);
}
