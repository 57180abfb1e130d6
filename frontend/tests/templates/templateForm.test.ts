// The template editor's pure steps: table row formats, opening an old list-as-table,
// adding columns, moving, and the normalised template that is validated and saved.
import { describe, expect, it } from "vitest";
import {
  MAX_COLUMNS,
  type Template,
  moved,
  normaliseTemplate,
  tableItemFormat,
  templateForEditing,
  withColumnAdded,
} from "@/templates/templateForm";

const base = (sections: Template["sections"], extra: Partial<Template> = {}): Template => ({
  name: "T",
  description: "D",
  sections,
  ...extra,
});

describe("table row format", () => {
  it("puts the names in bold between pipes over a separator row", () => {
    expect(tableItemFormat(["A", "B"])).toBe("| **A** | **B** |\n| --- | --- |");
    expect(tableItemFormat(["Owner"])).toBe("| **Owner** |\n| --- |");
  });
});

describe("opening a template", () => {
  it("turns a list section with a table row format into a table with its columns", () => {
    const opened = templateForEditing(
      base([
        { title: "Actions", instruction: "i", format: "list", item_format: "  | **Task** | Owner |  | **Due** |\n| --- | --- |" },
        { title: "Notes", instruction: "i", format: "list", item_format: "- {item}" },
        { title: "Kept", instruction: "i", format: "list", columns: ["X"], item_format: "| **Y** |" },
      ]),
    );
    expect(opened.sections[0]).toMatchObject({ format: "table", columns: ["Task", "Owner", "Due"] });
    expect(opened.sections[1]).toMatchObject({ format: "list" });
    expect(opened.sections[1].columns).toBeUndefined();
    expect(opened.sections[2]).toMatchObject({ format: "list", columns: ["X"] });
  });
});

describe("adding a column", () => {
  it("drops pipes, trims, ignores empty names and stops at eight columns", () => {
    expect(withColumnAdded(["A"], " B|C ")).toEqual(["A", "BC"]);
    expect(withColumnAdded(["A"], " | | ")).toEqual(["A"]);
    const eight = Array.from({ length: MAX_COLUMNS }, (_, i) => `C${i}`);
    expect(withColumnAdded(eight, "Ninth")).toBe(eight);
  });
});

describe("moving", () => {
  it("swaps with the neighbour and does nothing past either end", () => {
    expect(moved(["a", "b", "c"], 1, -1)).toEqual(["b", "a", "c"]);
    expect(moved(["a", "b", "c"], 1, 1)).toEqual(["a", "c", "b"]);
    const list = ["a", "b"];
    expect(moved(list, 0, -1)).toBe(list);
    expect(moved(list, 1, 1)).toBe(list);
  });
});

describe("normalising", () => {
  it("gives a table section trimmed columns and their row format", () => {
    const out = normaliseTemplate(base([{ title: "T", instruction: "i", format: "table", columns: [" A ", "", "B"] }]));
    expect(out.sections[0]).toEqual({ title: "T", instruction: "i", format: "table", columns: ["A", "B"], item_format: tableItemFormat(["A", "B"]) });
  });

  it("a table turned into a list loses its columns and its row format; other fields pass through", () => {
    const out = normaliseTemplate(
      base([{ title: "T", instruction: "i", format: "list", columns: ["A"], item_format: "| **A** |\n| --- |", example_item_format: "x" }], {
        version: 2,
      }),
    );
    expect(out.sections[0]).toEqual({ title: "T", instruction: "i", format: "list", example_item_format: "x" });
    expect(out.version).toBe(2);
  });

  it("a list without columns keeps its own row format", () => {
    const out = normaliseTemplate(base([{ title: "T", instruction: "i", format: "list", item_format: "| keep |" }]));
    expect(out.sections[0].item_format).toBe("| keep |");
  });

  it("drops header fields with blank labels, and the header when none is left", () => {
    const blank = normaliseTemplate(base([{ title: "T", instruction: "i", format: "paragraph" }], { header: { layout: "table", fields: [{ label: " ", value: "{{date}}" }] } }));
    expect("header" in blank).toBe(false);
    const kept = normaliseTemplate(
      base([{ title: "T", instruction: "i", format: "paragraph" }], { header: { fields: [{ label: "", value: "x" }, { label: "Project", value: "" }] } }),
    );
    expect(kept.header).toEqual({ layout: "lines", fields: [{ label: "Project", value: "" }] });
  });
});
