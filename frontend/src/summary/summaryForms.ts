// The three stored forms of a meeting summary (a block document saved after editing,
// Markdown as the back end writes it, and the older sectioned form), how each is
// recognised, the normalisation of the sectioned form, its section kinds, and the time
// marks that link summary lines to moments of the transcript.

export interface LegacyBlock {
  id: string;
  type: string;
  content: string;
  color: string;
}

export interface LegacySection {
  title: string;
  blocks: LegacyBlock[];
}

// A normalised sectioned summary: `MeetingName`, `_section_order` and one entry per
// section, in that order.
export interface LegacySummary {
  MeetingName?: string;
  _section_order: string[];
  [key: string]: LegacySection | string | string[] | undefined;
}

export type SummaryObject = Record<string, unknown>;
export type SummaryForm = "blocks" | "markdown" | "legacy" | "none";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isSection = (value: unknown): value is { title: unknown; blocks: unknown } =>
  isObject(value) && "title" in value && "blocks" in value;

export function summaryForm(summary: unknown): SummaryForm {
  if (!isObject(summary)) return "none";
  if (Array.isArray(summary.summary_json)) return "blocks";
  if (typeof summary.markdown === "string") return "markdown";
  if ("MeetingName" in summary || Object.values(summary).some(isSection)) return "legacy";
  return "none";
}

// The keys of a sectioned summary's sections, in their order.
export function sectionKeys(summary: SummaryObject): string[] {
  const order = summary._section_order;
  if (Array.isArray(order)) return order.filter((key): key is string => typeof key === "string");
  return Object.keys(summary).filter((key) => key !== "MeetingName" && key !== "_section_order");
}

// A sectioned summary with every section as `title` and trimmed blocks of colour
// "default"; entries that are no section are dropped.
export function normalizeLegacySummary(summary: SummaryObject): LegacySummary {
  const result: LegacySummary = { _section_order: [] };
  if (typeof summary.MeetingName === "string") result.MeetingName = summary.MeetingName;
  for (const key of sectionKeys(summary)) {
    const entry = summary[key];
    if (!isSection(entry)) continue;
    const title = typeof entry.title === "string" && entry.title ? entry.title : key;
    const blocks = Array.isArray(entry.blocks)
      ? entry.blocks.filter(isObject).map((block, index) => ({
          id: typeof block.id === "string" ? block.id : `${key}-${index}`,
          type: typeof block.type === "string" ? block.type : "text",
          content: typeof block.content === "string" ? block.content.trim() : "",
          color: "default",
        }))
      : [];
    result[key] = { title, blocks };
    result._section_order.push(key);
  }
  return result;
}

// The legacy sections in order, each with its key, only those with a blocks list.
export function legacySections(summary: LegacySummary): (LegacySection & { key: string })[] {
  const sections: (LegacySection & { key: string })[] = [];
  for (const key of summary._section_order) {
    const section = summary[key];
    if (isSection(section) && Array.isArray(section.blocks)) sections.push({ key, ...(section as LegacySection) });
  }
  return sections;
}

// What an answer of `api_get_summary` holds as a summary: null for none.
export function summaryFromAnswer(answer: { status?: string; data?: unknown } | null | undefined): SummaryObject | null {
  if (!answer || answer.status === "idle" || answer.data == null) return null;
  let data = answer.data;
  if (typeof data === "string") {
    try {
      data = JSON.parse(data);
    } catch {
      data = {};
    }
  }
  if (!isObject(data)) return null;
  if ("summary_json" in data || "markdown" in data) return data;
  return normalizeLegacySummary(data) as SummaryObject;
}

export type SectionKind = "people" | "topics" | "action" | "decision" | "summary" | "other";

const KINDS: [SectionKind, string[]][] = [
  ["people", ["people", "attendees", "attendance", "participants"]],
  ["topics", ["maintopics", "topics", "discussiontopics", "keytopics"]],
  ["action", ["immediateactionitems", "actionitems", "nextsteps", "todos", "tasks"]],
  ["decision", ["keyitemsdecisions", "keydecisions", "decisions", "criticaldeadlines", "deadlines"]],
  ["summary", ["sessionsummary", "summary", "meetingnotes", "discussionhighlights"]],
];

const reduceName = (name: string) => name.toLowerCase().replace(/[^a-z0-9]/g, "");

export function sectionKind(key: string, title: string): SectionKind {
  const names = [reduceName(key), reduceName(title)];
  for (const [kind, list] of KINDS) if (names.some((name) => list.includes(name))) return kind;
  return "other";
}

// The first section of a kind, in entry order, of a sectioned summary.
export function firstSectionOf(summary: SummaryObject | null, kind: SectionKind): LegacySection | null {
  if (!summary || summaryForm(summary) !== "legacy") return null;
  const found = legacySections(summary as LegacySummary).find((section) => sectionKind(section.key, section.title) === kind);
  return found ?? null;
}

// Attendee names of the header: each people block up to the first "(", "–", "-" or ":".
export function attendeeNames(summary: SummaryObject | null): string {
  const section = firstSectionOf(summary, "people");
  if (!section) return "";
  return section.blocks
    .map((block) => {
      const whole = block.content.trim();
      const cut = whole.split(/[(–\-:]/)[0].trim();
      return cut || whole;
    })
    .filter(Boolean)
    .join(", ");
}

const TOPIC_MARK = /\s*\[\d{1,2}:\d{2}(?:[–-]\d{1,2}:\d{2})?\]\s*$/;

// Topic chips of the header: at most six, without their trailing time marks.
export function topicChips(summary: SummaryObject | null): string[] {
  const section = firstSectionOf(summary, "topics");
  if (!section) return [];
  return section.blocks
    .map((block) => block.content.replace(TOPIC_MARK, "").trim())
    .filter(Boolean)
    .slice(0, 6);
}

// --- time marks ---------------------------------------------------------------------

export const JUMP_PREFIX = "vl://jump";

const MARK_IN_TEXT = /\[(\d{1,2}):(\d{2})(?:\s*([–—-])\s*(\d{1,2}):(\d{2}))?\](?!\()/g;

// Every "[m:ss]" or "[m:ss – m:ss]" not already a link becomes a link to the jump address
// of its start, reading the mark without brackets and without spaces around the dash.
export function linkTimeMarks(markdown: string): string {
  return markdown.replace(MARK_IN_TEXT, (_whole, m: string, s: string, dash?: string, m2?: string, s2?: string) => {
    const text = dash ? `${m}:${s}${dash}${m2}:${s2}` : `${m}:${s}`;
    return `[${text}](${JUMP_PREFIX}?t=${Number(m) * 60 + Number(s)})`;
  });
}

// The seconds a jump address names; null for any other address.
export function jumpSeconds(href: string | null | undefined): number | null {
  if (!href || !href.startsWith(JUMP_PREFIX)) return null;
  const query = href.slice(JUMP_PREFIX.length).replace(/^[^?]*\?/, "");
  const raw = new URLSearchParams(query).get("t");
  if (raw === null || raw.trim() === "") return null;
  const seconds = Number(raw);
  return Number.isFinite(seconds) && seconds >= 0 ? seconds : null;
}

const TRAILING_MARK = /\s*\[(\d{1,2}):(\d{2})(?:\s*[–—-]\s*(\d{1,2}):(\d{2}))?\]\s*$/;

export interface TrailingMark {
  text: string; // the line without the mark
  label: string | null; // "m:ss" or "m:ss–m:ss"
  seconds: number | null;
}

export function splitTrailingMark(content: string): TrailingMark {
  const match = TRAILING_MARK.exec(content);
  if (!match) return { text: content, label: null, seconds: null };
  const [, m, s, m2, s2] = match;
  const label = m2 ? `${Number(m)}:${s}–${Number(m2)}:${s2}` : `${Number(m)}:${s}`;
  return { text: content.slice(0, match.index), label, seconds: Number(m) * 60 + Number(s) };
}

// --- Markdown of a sectioned summary (copy) ---------------------------------------------

const NOT_SECTIONS = new Set(["markdown", "summary_json", "_section_order", "MeetingName"]);

export function legacyMarkdown(summary: SummaryObject): string {
  return Object.entries(summary)
    .filter(([key, value]) => !NOT_SECTIONS.has(key) && isSection(value) && Array.isArray(value.blocks))
    .map(([, value]) => {
      const section = value as LegacySection;
      const lines = section.blocks.map((block) => `- ${block.content}`).join("\n");
      return `## ${section.title}\n\n${lines}`;
    })
    .join("\n\n");
}

// A sectioned summary in the shape that is stored: the same entries, so it reads back
// as the same sections.
export function legacyForStore(summary: SummaryObject, title: string): SummaryObject {
  return { ...summary, MeetingName: title };
}
