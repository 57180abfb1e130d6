// Model-written Markdown made ready for the editor: raw HTML is broken up so it shows as
// text and never becomes markup, and time marks become jump links. Code blocks and code
// spans are left as written (their text is shown literally anyway).
import { linkTimeMarks } from "./summaryForms";

// "<" that would open a tag, a comment or a declaration. The editor's Markdown reading
// takes such text as HTML, and neither backslashes nor entities stop it: an invisible
// word joiner after the "<" does, and the text reads as written.
const TAG_START = /<(?=[A-Za-z/!?])/g;

const FENCE = /^\s{0,3}(`{3,}|~{3,})/;

function escapeOutsideCodeSpans(line: string): string {
  // Split on code spans; odd parts are inside backticks.
  return line
    .split(/(`+[^`]*`+)/)
    .map((part, index) => (index % 2 === 1 ? part : linkTimeMarks(part.replace(TAG_START, "<\u2060"))))
    .join("");
}

export function markdownForEditor(markdown: string): string {
  let fence: string | null = null;
  return markdown
    .split("\n")
    .map((line) => {
      const opening = FENCE.exec(line);
      if (fence) {
        if (opening && opening[1].startsWith(fence)) fence = null;
        return line;
      }
      if (opening) {
        fence = opening[1];
        return line;
      }
      return escapeOutsideCodeSpans(line);
    })
    .join("\n");
}
