// Counts as the pages write them: US English digits with thousands separators.
import { DISPLAY_LOCALE } from "@/config";

const counts = new Intl.NumberFormat(DISPLAY_LOCALE);

// "652,183,999" — a file's size in bytes, as the model file lists show it.
export function formatBytes(bytes: number): string {
  return counts.format(bytes);
}
