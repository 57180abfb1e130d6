// What a transcript row shows: filler words removed, the literal search marks, time
// labels, confidence classes, the reveal of the newest row and the copied line.
import { describe, expect, it } from "vitest";
import { filterRows } from "@/transcript/transcriptText";
import {
  confidenceClass,
  confidenceTitle,
  copyLine,
  displayText,
  markMatches,
  revealSchedule,
  revealStep,
  timeLabel,
} from "@/transcript/transcriptText";

describe("displayText", () => {
  const cases: { text: string; shown: string }[] = [
    { text: "Um, uh.", shown: "." },
    { text: "um", shown: "um" },
    { text: "", shown: "[Silence]" },
    { text: "   ", shown: "[Silence]" },
    { text: "So, um, we ship Friday.", shown: "So, we ship Friday." },
    { text: "HMM okay,  hm  then", shown: "okay, then" },
    { text: "Uhm the umbrella", shown: "Uhm the umbrella" },
    { text: "oh, eh, er, ah", shown: "oh, eh, er, ah" },
    { text: "Oh well", shown: "well" },
    { text: "über um ähm", shown: "über ähm" },
    { text: "a\t\tb\n c", shown: "a b c" },
  ];
  for (const { text, shown } of cases) {
    it(`shows ${JSON.stringify(text)} as ${JSON.stringify(shown)}`, () => {
      expect(displayText(text)).toBe(shown);
    });
  }
});

describe("search", () => {
  it("keeps rows holding the trimmed query, ignoring case", () => {
    const rows = [{ text: "Alpha beta" }, { text: "gamma" }, { text: "ALPHA" }];
    expect(filterRows(rows, "  alpha ").map((r) => r.text)).toEqual(["Alpha beta", "ALPHA"]);
    expect(filterRows(rows, "   ")).toBe(rows);
  });

  const marks: { text: string; query: string; marked: string[] }[] = [
    { text: "a.b and axb", query: "a.b", marked: ["a.b"] },
    { text: "A.B a.b", query: " a.b ", marked: ["A.B", "a.b"] },
    { text: "cost (x+y)*2", query: "(x+y)*", marked: ["(x+y)*"] },
    { text: "nothing here", query: "zz", marked: [] },
    { text: "anything", query: "", marked: [] },
  ];
  for (const { text, query, marked } of marks) {
    it(`marks ${JSON.stringify(marked)} for ${JSON.stringify(query)} in ${JSON.stringify(text)}`, () => {
      const parts = markMatches(text, query);
      expect(parts.filter((p) => p.marked).map((p) => p.text)).toEqual(marked);
      expect(parts.map((p) => p.text).join("")).toBe(text);
    });
  }
});

describe("time and confidence", () => {
  const times: { seconds: number | null | undefined; label: string }[] = [
    { seconds: 0, label: "[00:00]" },
    { seconds: 59.99, label: "[00:59]" },
    { seconds: 3725.4, label: "[62:05]" },
    { seconds: 6000, label: "[100:00]" },
    { seconds: null, label: "[--:--]" },
    { seconds: undefined, label: "[--:--]" },
    { seconds: Number.NaN, label: "[--:--]" },
  ];
  for (const { seconds, label } of times) {
    it(`labels ${seconds} s as ${label}`, () => expect(timeLabel(seconds)).toBe(label));
  }

  it("copies a line starting at 3,725.4 s as [62:05] and a blank before its text", () => {
    expect(copyLine(3725.4, "Budget review")).toBe("[62:05] Budget review");
    expect(copyLine(undefined, "No start")).toBe("[--:--] No start");
  });

  it("classes confidence at the table's edges", () => {
    const classes = [0.8, 0.79, 0.7, 0.69, 0.4, 0.39].map((c) => confidenceClass(c).colour);
    expect(classes).toEqual(["green", "yellow", "yellow", "orange", "orange", "red"]);
    expect(confidenceTitle(0.874)).toBe("87% confidence - High confidence");
  });
});

describe("reveal of the newest row", () => {
  it("shows a row of at most 5 characters at once", () => {
    expect(revealSchedule(4)).toEqual([4]);
    expect(revealSchedule(5)).toEqual([5]);
  });

  it("reveals a 200-character row 4 characters a tick after the first 5", () => {
    expect(revealStep(200)).toBe(4);
    const schedule = revealSchedule(200);
    expect(schedule[0]).toBe(5);
    expect(schedule.slice(1, 4)).toEqual([9, 13, 17]);
    expect(schedule[schedule.length - 1]).toBe(200);
    // About 0.8 s at 15 ms a tick.
    expect(schedule.length - 1).toBe(49);
  });

  it("takes at least 2 characters a tick for short rows", () => {
    expect(revealStep(6)).toBe(2);
    expect(revealSchedule(8)).toEqual([5, 7, 8]);
  });
});
