// A model's Markdown read by the editor's own reader after `markdownForEditor`: whatever
// the layout of its fences, no raw HTML in it becomes markup, and the text reads as
// written.
import { BlockNoteEditor } from "@blocknote/core";
import { describe, expect, it } from "vitest";
import { isValidSummaryLink, markdownForEditor, restoreEscapedText } from "@/summary/markdownText";

// The block types that text of a summary may become; never an image, a video, an audio
// player or a file.
const TEXT_BLOCKS = new Set(["paragraph", "heading", "bulletListItem", "numberedListItem", "checkListItem", "codeBlock", "quote", "table"]);

interface Found {
  types: string[];
  text: string;
  hrefs: string[];
}

function collect(value: unknown, found: Found): Found {
  if (Array.isArray(value)) {
    for (const item of value) collect(item, found);
  } else if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.type === "string" && "children" in record) found.types.push(record.type);
    if (record.type === "text" && typeof record.text === "string") found.text += `${record.text}\n`;
    if (record.type === "link" && typeof record.href === "string") found.hrefs.push(record.href);
    for (const [key, inner] of Object.entries(record)) if (key !== "text") collect(inner, found);
  }
  return found;
}

function read(markdown: string): Found {
  // Links as the summary's editor takes them (BlockEditor): the web, mail and jumps.
  const editor = BlockNoteEditor.create({ links: { isValidLink: isValidSummaryLink } });
  const blocks = restoreEscapedText(editor.tryParseMarkdownToBlocks(markdownForEditor(markdown)));
  return collect(blocks, { types: [], text: "", hrefs: [] });
}

const IMG = '<img src=x onerror="window.__hit=1">';

describe("raw HTML in a summary", () => {
  it.each([
    ["a fence inside a list item", ["- item", "  ```", IMG, "  ```"], [IMG]],
    ["a fence inside a numbered list inside a list", ["1. one", "   - two", "     ```", "<svg onload=alert(1)>", "     ```"], ["<svg onload=alert(1)>"]],
    ["a fence inside a block quote", ["> ```", "> <video src=/a.mp4 autoplay>", "> ```"], ["<video src=/a.mp4 autoplay>"]],
    ["a block quote closing a fence that opened outside it", ["```", "> ```", "<audio src=/b autoplay>"], ["<audio src=/b autoplay>"]],
    ["an unclosed fence", ["```js", "let a = 1;", "<iframe src=/x></iframe>"], ["<iframe src=/x></iframe>"]],
    ["a tilde fence closed by backticks", ["~~~", "```", IMG, "~~~"], [IMG]],
    ["backticks in the info string", ["``` `x`", IMG, "```"], [IMG]],
    ["a fence indented four spaces", ["    ```", IMG, "    ```"], [IMG]],
    ["a block of HTML", ['<div onclick="x()">hello</div>'], ['<div onclick="x()">hello</div>']],
    ["inline HTML, a comment, a declaration", ["a <b>bold</b> <!-- note --> <!DOCTYPE html> <?php x ?> end"], ["a <b>bold</b> <!-- note --> <!DOCTYPE html> <?php x ?> end"]],
    ["HTML in a code span and a closed fence", ["`<i>x</i>` and", "", "```html", "<script>alert(1)</script>", "```"], ["<i>x</i>", "<script>alert(1)</script>"]],
    ["an HTML line in a table cell", ["| a | b |", "| - | - |", `| ${IMG} | <object data=/o> |`], [IMG, "<object data=/o>"]],
    // "](" with no link before it: what follows is no link's address.
    [
      "HTML just after a bracket and a parenthesis",
      [`MARK ](${IMG}`, "a ](<details open ontoggle=alert(1)>", "b ](<svg onload=alert(1)>"],
      [IMG, "<details open ontoggle=alert(1)>", "<svg onload=alert(1)>"],
    ],
    [
      "a block of HTML just after a bracket and a parenthesis",
      ['](<div style="position:fixed;inset:0" onmouseover="alert(1)">x</div>'],
      ['<div style="position:fixed;inset:0" onmouseover="alert(1)">x</div>'],
    ],
  ])("%s stays text", (_name, lines, shown) => {
    const found = read(lines.join("\n"));
    for (const type of found.types) expect(TEXT_BLOCKS.has(type), `block type ${type}`).toBe(true);
    for (const text of shown) expect(found.text).toContain(text);
    expect(found.text).not.toContain("\u2060");
  });

  it("keeps a link written with its address in angle brackets, and time marks outside code", () => {
    const found = read("[site](<https://example.com/a b>) and [mail](<mailto:a@b.c>) at [1:05] and `[2:00]`");
    expect(found.hrefs).toEqual(["https://example.com/a b", "mailto:a@b.c", "vl://jump?t=65"]);
    expect(found.text).toContain("[2:00]");
    expect(found.text).not.toContain("\u2060");
  });

  it("refuses an address in angle brackets that is not of the web, mail or a jump", () => {
    const found = read("[x](<javascript:alert(1)>) and [y](<data:text/html,<b>a</b>>)");
    expect(found.hrefs).toEqual([]);
    expect(found.text).not.toContain("\u2060");
  });

  it("keeps web and mail links and drops a link to any other address", () => {
    const found = read(
      "[a](https://example.com) [b](mailto:x@example.com) [c](javascript:alert(1)) [d](file:///etc/passwd) [e](vl://other)",
    );
    expect(found.hrefs).toEqual(["https://example.com", "mailto:x@example.com"]);
  });
});
