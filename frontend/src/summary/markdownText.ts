// Model-written Markdown made ready for the editor: raw HTML is broken up so it shows as
// text and never becomes markup, and time marks become jump links outside code.
//
// A summary is a model's output, so its text is untrusted. Every "<" that could open a
// tag, a comment or a declaration gets an invisible word joiner after it, everywhere,
// code and link addresses included: where a fence, a code span or a link begins and
// ends is the editor's own reading (a fence inside a list item or a block quote, a fence
// left open, a "](" with no link before it), and any "<" that we took for something else
// but the editor did not would otherwise reach it as HTML. Once the editor has read the
// text into blocks, `restoreEscapedText` takes the joiners out again, link addresses
// included, so code, text and links read exactly as written.
import { JUMP_PREFIX, linkTimeMarks } from "./summaryForms";

const JOINER = "\u2060";
// "<" that would open a tag, a comment or a declaration. The editor's Markdown reading
// takes such text as HTML, and neither backslashes nor entities stop it: the word joiner
// after the "<" does.
const TAG_START = /<(?=[A-Za-z/!?])/g;
const ESCAPED = /<\u2060/g;
// A link's address written in angle brackets ("](<https://...>)") comes out of the
// editor's reading starting with the joiner that followed its "<".
const ESCAPED_ADDRESS = /^\u2060/;

const SAFE_SCHEMES = /^(https?:|mailto:)/i;

// The address of a link as written, without the escaping of `markdownForEditor`.
export function linkAddress(href: string): string {
  return href.replace(ESCAPED_ADDRESS, "").replace(ESCAPED, "<");
}

// Addresses a link of a summary may carry: the web, mail, and the transcript jumps. The
// editor asks while it reads the escaped text, so the address is judged as written.
export function isValidSummaryLink(href: string): boolean {
  const address = linkAddress(href);
  return address.startsWith(JUMP_PREFIX) || SAFE_SCHEMES.test(address);
}

const FENCE = /^\s{0,3}(?:>\s?)*(?:[-*+]\s+|\d+[.)]\s+)?\s*(`{3,}|~{3,})/;

function linkOutsideCodeSpans(line: string): string {
  // Split on code spans; odd parts are inside backticks.
  return line
    .split(/(`+[^`]*`+)/)
    .map((part, index) => (index % 2 === 1 ? part : linkTimeMarks(part)))
    .join("");
}

export function markdownForEditor(markdown: string): string {
  // Only where time marks become links follows our guess at the fences: a guess that
  // differs from the editor's only leaves a mark unlinked or a link shown as code.
  let fence: string | null = null;
  return markdown
    .split("\n")
    .map((raw) => {
      const line = raw.replace(TAG_START, `<${JOINER}`);
      const opening = FENCE.exec(line);
      if (fence) {
        if (opening && opening[1].startsWith(fence)) fence = null;
        return line;
      }
      if (opening) {
        fence = opening[1];
        return line;
      }
      return linkOutsideCodeSpans(line);
    })
    .join("\n");
}

function restoreText(text: string): string {
  return text.replace(ESCAPED, "<");
}

// Anything the editor built from `markdownForEditor`'s output, with the escaping taken
// back out of every text and every text property. By then the text is plain text in
// the editor's document: it is drawn as text, never read as HTML again.
function restoreValue(value: unknown): unknown {
  if (typeof value === "string") return restoreText(value);
  if (Array.isArray(value)) return value.map(restoreValue);
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) {
      out[key] = key === "href" && typeof inner === "string" ? linkAddress(inner) : restoreValue(inner);
    }
    return out;
  }
  return value;
}

export function restoreEscapedText<T>(blocks: T[]): T[] {
  return blocks.map((block) => restoreValue(block) as T);
}
