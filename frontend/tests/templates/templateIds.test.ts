// Template ids made from names, and made unique against the listed templates.
import { describe, expect, it } from "vitest";
import { templateSlug, uniqueTemplateId } from "@/templates/templateIds";

describe("templateSlug", () => {
  const cases: [string, string][] = [
    ["Standard Meeting (copy)", "standard_meeting_copy"],
    ["  Daily -- Stand-up!! ", "daily_stand_up"],
    ["Ünïcode Café", "n_code_caf"],
    ["%%% ### !!!", "custom_template"],
    ["", "custom_template"],
    ["a".repeat(60), "a".repeat(48)],
    ["Q3 Review 2026", "q3_review_2026"],
  ];
  it.each(cases)("%j gives %j", (name, id) => {
    expect(templateSlug(name)).toBe(id);
  });
});

describe("uniqueTemplateId", () => {
  it("keeps a free id, then counts from 2, then falls back to the time", () => {
    expect(uniqueTemplateId("notes", ["other"])).toBe("notes");
    expect(uniqueTemplateId("notes", ["notes"])).toBe("notes_2");
    expect(uniqueTemplateId("notes", ["notes", "notes_2", "notes_3"])).toBe("notes_4");
    const all = ["notes", ...Array.from({ length: 98 }, (_, i) => `notes_${i + 2}`)];
    expect(uniqueTemplateId("notes", all, () => 1_765_000_000_000)).toBe("notes_1765000000000");
  });

  it("names a duplicate of a duplicate _copy_2", () => {
    const first = uniqueTemplateId(templateSlug("Standard Meeting (copy)"), ["standard_meeting"]);
    expect(first).toBe("standard_meeting_copy");
    expect(uniqueTemplateId(templateSlug("Standard Meeting (copy)"), ["standard_meeting", first])).toBe("standard_meeting_copy_2");
  });
});
