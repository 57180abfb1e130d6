// On-screen notices: short messages at the bottom centre of the window, coloured by
// kind. Pages call `toast.success`, `toast.error` or `toast.info` with a title and the
// options `description`, `action` ({label, onClick}), `duration` (milliseconds, or
// Infinity) and `id` (a notice with the same id replaces the earlier one).
//
// A notice about a lasting state that every page load would show again goes through
// `showUntilClosed`: once the user has closed it, it stays closed in that window for the
// rest of the program's run. The window's own storage keeps the closed ids: it outlives
// the page's reloads, not the window (the main window lives as long as the program).
import { type ExternalToast, toast } from "sonner";
import { WINDOW_KEYS } from "@/config";
import { readWindow, writeWindow } from "@/lib/storage";

export { toast };

function closedIds(): string[] {
  try {
    const stored = JSON.parse(readWindow(WINDOW_KEYS.closedNotices) ?? "[]");
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

// Whether the user closed the notice `id` in this window during this run.
export function noticeClosed(id: string): boolean {
  return closedIds().includes(id);
}

// Shows a notice of `kind` unless the user closed the one of this id before; closing it
// (its close button, or a swipe) keeps it closed.
export function showUntilClosed(
  kind: "success" | "error" | "info",
  title: string,
  options: ExternalToast & { id: string },
): void {
  if (noticeClosed(options.id)) return;
  toast[kind](title, {
    ...options,
    onDismiss: (shown) => {
      if (!noticeClosed(options.id)) writeWindow(WINDOW_KEYS.closedNotices, JSON.stringify([...closedIds(), options.id]));
      options.onDismiss?.(shown);
    },
  });
}
