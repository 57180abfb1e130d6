import { describe, expect, it } from "vitest";
import { markdownForEditor } from "@/summary/markdownText";
import {
  attendeeNames,
  jumpSeconds,
  legacyMarkdown,
  linkTimeMarks,
  normalizeLegacySummary,
  sectionKind,
  splitTrailingMark,
  summaryForm,
  summaryFromAnswer,
  topicChips,
} from "@/summary/summaryForms";

describe("time marks in Markdown", () => {
  it.each([
    ["- Ship it [12:05]", "- Ship it [12:05](vl://jump?t=725)"],
    ["Range [3:07 — 3:40] here", "Range [3:07—3:40](vl://jump?t=187) here"],
    ["Hyphen [1:02-1:10]", "Hyphen [1:02-1:10](vl://jump?t=62)"],
    ["Already a link [2:00](x)", "Already a link [2:00](x)"],
    ["Not a mark [123:00] or [1:2]", "Not a mark [123:00] or [1:2]"],
    ["Two [0:05] and [10:00]", "Two [0:05](vl://jump?t=5) and [10:00](vl://jump?t=600)"],
  ])("%s", (input, output) => {
    expect(linkTimeMarks(input)).toBe(output);
  });

  it.each([
    ["vl://jump?t=725", 725],
    ["vl://jump?t=0", 0],
    ["vl://jump?t=-1", null],
    ["vl://jump?t=abc", null],
    ["vl://jump", null],
    ["https://example.test/?t=5", null],
    [null, null],
  ])("the jump address %s names %s seconds", (href, seconds) => {
    expect(jumpSeconds(href)).toBe(seconds);
  });

  it("escapes raw HTML everywhere, code too, so it shows as text, and links marks outside code", () => {
    const input = ['<img src=x onerror="alert(1)"> at [0:30]', "`<b>` stays [0:10]", "```", "<script> [0:20]", "```"].join("\n");
    expect(markdownForEditor(input)).toBe(
      ['<\u2060img src=x onerror="alert(1)"> at [0:30](vl://jump?t=30)', "`<\u2060b>` stays [0:10](vl://jump?t=10)", "```", "<\u2060script> [0:20]", "```"].join(
        "\n",
      ),
    );
  });

  it.each([
    ["Send the deck [1:05]", { text: "Send the deck", label: "1:05", seconds: 65 }],
    ["Range [03:07 – 3:40]  ", { text: "Range", label: "3:07–3:40", seconds: 187 }],
    ["No mark", { text: "No mark", label: null, seconds: null }],
    ["[0:10] at the start", { text: "[0:10] at the start", label: null, seconds: null }],
  ])("a trailing mark of %s", (content, expected) => {
    expect(splitTrailingMark(content)).toEqual(expected);
  });
});

describe("summary forms", () => {
  it.each([
    [{ summary_json: [], markdown: "x" }, "blocks"],
    [{ markdown: "# Notes" }, "markdown"],
    [{ MeetingName: "A" }, "legacy"],
    [{ notes: { title: "Notes", blocks: [] } }, "legacy"],
    [{ other: 1 }, "none"],
    [null, "none"],
    [[1, 2], "none"],
  ])("%j is %s", (summary, form) => {
    expect(summaryForm(summary)).toBe(form);
  });

  it("reads a stored answer: idle or no data is none, text is parsed, sections normalised", () => {
    expect(summaryFromAnswer({ status: "idle", data: { markdown: "x" } })).toBeNull();
    expect(summaryFromAnswer({ status: "completed" })).toBeNull();
    expect(summaryFromAnswer({ status: "completed", data: '{"markdown":"hi"}' })).toEqual({ markdown: "hi" });
    expect(summaryFromAnswer({ status: "completed", data: "not json" })).toEqual({ _section_order: [] });
    expect(
      summaryFromAnswer({
        status: "completed",
        data: {
          MeetingName: "Plan",
          _section_order: ["b", "a"],
          a: { title: "", blocks: [{ id: "1", type: "bullet", content: "  x  ", color: "red" }] },
          b: { title: "Bee", blocks: "nope" },
          c: { title: "Not in the order", blocks: [] },
          d: "dropped",
        },
      }),
    ).toEqual({
      MeetingName: "Plan",
      _section_order: ["b", "a"],
      b: { title: "Bee", blocks: [] },
      a: { title: "a", blocks: [{ id: "1", type: "bullet", content: "x", color: "default" }] },
    });
  });

  it.each([
    ["people", "", "people"],
    ["x", "Attendees", "people"],
    ["main_topics", "", "topics"],
    ["Immediate Action Items", "", "action"],
    ["s", "Key Items & Decisions", "decision"],
    ["session_summary", "", "summary"],
    ["risks", "Risks", "other"],
  ])("section %s titled %s is %s", (key, title, kind) => {
    expect(sectionKind(key, title)).toBe(kind);
  });

  const legacy = normalizeLegacySummary({
    MeetingName: "Plan",
    people: {
      title: "People",
      blocks: [
        { id: "p1", type: "bullet", content: "Ana Ruiz (Product) - Platform team" },
        { id: "p2", type: "bullet", content: "Tom – sales" },
        { id: "p3", type: "bullet", content: "(guest)" },
        { id: "p4", type: "bullet", content: "  " },
      ],
    },
    topics: {
      title: "Main Topics",
      blocks: [1, 2, 3, 4, 5, 6, 7].map((n) => ({ id: `t${n}`, type: "bullet", content: `Topic ${n} [1:0${n}–2:00] ` })),
    },
    action_items: { title: "Action Items", blocks: [{ id: "a1", type: "bullet", content: "Send deck" }] },
  });

  it("takes attendee names up to a bracket or a dash, and at most six topics without marks", () => {
    expect(attendeeNames(legacy)).toBe("Ana Ruiz, Tom, (guest)");
    expect(topicChips(legacy)).toEqual(["Topic 1", "Topic 2", "Topic 3", "Topic 4", "Topic 5", "Topic 6"]);
    expect(attendeeNames({ markdown: "x" })).toBe("");
  });

  it("writes the sections as Markdown for copying", () => {
    expect(legacyMarkdown({ action_items: { title: "Action Items", blocks: [{ content: "Send deck" }, { content: "Call" }] }, MeetingName: "x" })).toBe(
      "## Action Items\n\n- Send deck\n- Call",
    );
  });
});
