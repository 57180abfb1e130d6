// The background recorder's number fields and app lists as they are saved on leaving.
import { describe, expect, it } from "vitest";
import { type NumberField, boundedValue, cleanAppList, readWholeNumber } from "@/pages/settings/recordings/backgroundBounds";
import { tabFromSearch } from "@/pages/settings/settingsTabs";

describe("number bounds", () => {
  const cases: [NumberField, string, number][] = [
    ["auto_stop_grace_seconds", "3", 5],
    ["auto_stop_grace_seconds", "0", 90],
    ["auto_stop_grace_seconds", "", 90],
    ["auto_stop_grace_seconds", "45", 45],
    ["meeting_detection_poll_seconds", "0", 5],
    ["meeting_detection_poll_seconds", "-4", 1],
    ["prompt_cooldown_seconds", "12", 30],
    ["prompt_cooldown_seconds", "", 600],
    ["long_recording_reminder_minutes", "", 0],
    ["long_recording_reminder_minutes", "-15", 0],
    ["long_recording_reminder_minutes", "120", 120],
  ];
  it.each(cases)("%s left with %j saves %d", (field, text, saved) => {
    expect(boundedValue(field, readWholeNumber(text))).toBe(saved);
  });
});

it("cleans app lists: lines trimmed, empty lines dropped", () => {
  expect(cleanAppList("  zoom \n\n\t\nmicrosoft teams\n  ")).toEqual(["zoom", "microsoft teams"]);
  expect(cleanAppList("")).toEqual([]);
});

describe("the tab from the address", () => {
  const cases: [string, string][] = [
    ["", "general"],
    ["?tab=nonsense", "general"],
    ["?tab=transcriptionmodels", "general"],
    ["?tab=Transcriptionmodels", "Transcriptionmodels"],
    ["?tab=summaryModels&section=templates", "summaryModels"],
    ["?tab=recording", "recording"],
  ];
  it.each(cases)("%j opens %s", (search, tab) => {
    expect(tabFromSearch(search)).toBe(tab);
  });
});
