import { describe, expect, it } from "vitest";
import { type PageId, addressAfterLoad, normalizePath, pageForPath, usesBareFrame } from "@/routes/routes";

describe("paths", () => {
  it.each([
    ["/", "/", "home"],
    ["", "/", "home"],
    ["/index", "/", "home"],
    ["/index.html", "/", "home"],
    ["/settings", "/settings", "settings"],
    ["/settings/", "/settings", "settings"],
    ["/settings.html", "/settings", "settings"],
    ["/Settings", "/Settings", "not-found"],
    ["/settings//", "/settings/", "not-found"],
    ["/meeting-details", "/meeting-details", "meeting-details"],
    ["/recording-prompt.html", "/recording-prompt", "recording-prompt"],
    ["/recorder-widget/", "/recorder-widget", "recorder-widget"],
    ["/404", "/404", "not-found"],
    ["/nowhere", "/nowhere", "not-found"],
  ])("%s is %s, page %s", (path, normalized, page) => {
    expect(normalizePath(path)).toBe(normalized);
    expect(pageForPath(path)).toBe(page);
  });
});

describe("the address after a full load", () => {
  const cases: [PageId, string, string, string | null][] = [
    // document named by the server, requested path, query, new address (null: kept)
    ["home", "/", "", null],
    ["home", "/Settings", "", "/"],
    ["home", "/no/such/page", "?x=1", "/"],
    ["settings", "/settings/", "", null],
    ["settings", "/settings.html", "?tab=General", null],
    ["meeting-details", "/meeting-details", "?id=m1&source=recording", null],
    ["not-found", "/404", "", null],
    ["not-found", "/404.html", "", null],
    ["settings", "/", "?tab=x", "/settings?tab=x"],
  ];
  it.each(cases)("document %s at %s%s gives %s", (named, path, search, expected) => {
    expect(addressAfterLoad(named, path, search)).toBe(expected);
  });
});

describe("the bare frame of the small windows", () => {
  const cases: [string, string, boolean][] = [
    ["/recording-prompt", "main", true],
    ["/recording-prompt.html", "main", true],
    ["/recorder-widget", "main", true],
    ["/recorder-widget.html", "main", true],
    ["/stop-recording-prompt", "main", true],
    ["/stop-recording-prompt.html", "main", true],
    ["/", "recording-prompt", true],
    ["/", "recorder-widget", true],
    ["/settings", "stop-recording-prompt", true],
    // The rule compares the raw path: other spellings get the main frame.
    ["/recorder-widget/", "main", false],
    ["/Recorder-widget", "main", false],
    ["/", "main", false],
    ["/recording", "main", false],
    ["/", "Recorder-widget", false],
  ];
  it.each(cases)("path %s in window %s: %s", (path, label, bare) => {
    expect(usesBareFrame(path, label)).toBe(bare);
  });
});
