// The recorder widget's time text: whole seconds as minutes and two-digit seconds.
export function formatWidgetTime(activeDuration: number | null | undefined): string {
  const total = typeof activeDuration === "number" && activeDuration > 0 ? Math.floor(activeDuration) : 0;
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
