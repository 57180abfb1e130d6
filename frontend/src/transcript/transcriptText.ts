// What the transcript view and the live buffer write for a line: the text without filler
// words, the search filter and its marks, the time labels, the confidence class and the
// steps of the letter-by-letter reveal of the newest line.

// Filler words dropped from the shown text when they stand as whole words.
export const FILLER_WORDS = ["uh", "um", "er", "ah", "hmm", "hm", "eh", "oh"] as const;

// A filler word with the commas and white space after it. Letters, digits and "_" on
// either side make it part of a longer word, in any script.
const FILLER = new RegExp(`(?<![\\p{L}\\p{N}_])(?:${FILLER_WORDS.join("|")})(?![\\p{L}\\p{N}_])[,\\s]*`, "giu");

export const SILENCE_TEXT = "[Silence]";

// The text a row shows: filler words removed (one blank in place of each), white space
// collapsed and trimmed. When nothing is left: "[Silence]" for a blank row, else the
// row's text as it came.
export function displayText(text: string): string {
  const cleaned = text.replace(FILLER, " ").replace(/\s+/gu, " ").trim();
  if (cleaned.length > 0) return cleaned;
  return text.trim().length === 0 ? SILENCE_TEXT : text;
}

// The rows whose text holds the trimmed query, both lower-cased; every row for a blank
// query.
export function filterRows<T extends { text: string }>(rows: readonly T[], query: string): readonly T[] {
  const needle = query.trim().toLowerCase();
  if (needle.length === 0) return rows;
  return rows.filter((row) => row.text.toLowerCase().includes(needle));
}

export interface TextPart {
  text: string;
  marked: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

// `text` cut into plain and marked parts: every case-insensitive occurrence of the
// trimmed query, taken literally, is marked. A blank query marks nothing.
export function markMatches(text: string, query: string): TextPart[] {
  const needle = query.trim();
  if (needle.length === 0 || text.length === 0) return [{ text, marked: false }];
  const parts: TextPart[] = [];
  let last = 0;
  for (const match of text.matchAll(new RegExp(escapeRegExp(needle), "giu"))) {
    const at = match.index ?? 0;
    if (at > last) parts.push({ text: text.slice(last, at), marked: false });
    parts.push({ text: match[0], marked: true });
    last = at + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), marked: false });
  return parts.length > 0 ? parts : [{ text, marked: false }];
}

// Minutes (at least two digits, not limited to 59) and seconds (two digits) of a time in
// seconds: 3,725.4 s is "62:05". Null for a missing or unusable time.
export function minutesSeconds(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return null;
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  return `${String(minutes).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

// "[mm:ss]", or "[--:--]" when the time is missing.
export function timeLabel(seconds: number | null | undefined): string {
  return `[${minutesSeconds(seconds) ?? "--:--"}]`;
}

export interface ConfidenceClass {
  colour: "green" | "yellow" | "orange" | "red";
  label: string;
}

export function confidenceClass(confidence: number): ConfidenceClass {
  if (confidence >= 0.8) return { colour: "green", label: "High confidence" };
  if (confidence >= 0.7) return { colour: "yellow", label: "Good confidence" };
  if (confidence >= 0.4) return { colour: "orange", label: "Medium confidence" };
  return { colour: "red", label: "Low confidence" };
}

// "87% confidence - High confidence".
export function confidenceTitle(confidence: number): string {
  return `${Math.round(confidence * 100)}% confidence - ${confidenceClass(confidence).label}`;
}

// The reveal of the newest row: its first characters at once, then `step` more every
// `REVEAL_INTERVAL_MS`, so a full reveal takes about 0.8 s whatever the length.
export const REVEAL_INTERVAL_MS = 15;
export const REVEAL_FIRST = 5;

export function revealStep(length: number): number {
  return Math.max(2, Math.ceil((length - REVEAL_FIRST) / 53));
}

// The characters shown after each tick of a reveal of `length` characters, from the first
// showing to the whole text.
export function revealSchedule(length: number): number[] {
  const shown = [Math.min(length, REVEAL_FIRST)];
  const step = revealStep(length);
  while (shown[shown.length - 1] < length) shown.push(Math.min(length, shown[shown.length - 1] + step));
  return shown;
}

// One line of a copied transcript: "[mm:ss] text", "[--:--] text" without a start.
export function copyLine(audioStartTime: number | null | undefined, text: string): string {
  return `${timeLabel(audioStartTime)} ${text}`;
}
