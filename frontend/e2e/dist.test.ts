// What the build hands over in frontend/dist: the eight pages at the top, the two
// icons, hashed assets, no source maps, no data: addresses (the policy refuses them
// for fonts and scripts), and in every page the theme script as its only inline script.
import { existsSync } from "node:fs";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { THEME_HEAD_SCRIPT } from "../src/theme/headScript";
import { DIST, inlineScriptHashes } from "./support/dist";

const PAGES = [
  "404.html",
  "index.html",
  "meeting-details.html",
  "recorder-widget.html",
  "recording-prompt.html",
  "recording.html",
  "settings.html",
  "stop-recording-prompt.html",
];
const PAGE_IDS: Record<string, string> = {
  "404.html": "not-found",
  "index.html": "home",
};

describe("the build output", () => {
  it("exists (the build writes it: npm run build)", () => {
    expect(existsSync(join(DIST, "index.html"))).toBe(true);
  });

  it("holds the eight pages, the two icons and the assets folder at the top", async () => {
    const top = (await readdir(DIST)).sort();
    expect(top).toEqual(["app-icon.png", "assets", "favicon.ico", ...PAGES].sort());
  });

  it("names every asset with a content hash and ships no source map", async () => {
    const assets = await readdir(join(DIST, "assets"));
    expect(assets.length).toBeGreaterThan(0);
    for (const name of assets) {
      expect(name, name).toMatch(/-[A-Za-z0-9_-]{8}\.(js|css|woff2|woff|png|svg)$/);
    }
  });

  it("inlines nothing as a data: address into scripts and styles", async () => {
    for (const name of await readdir(join(DIST, "assets"))) {
      if (!/\.(css|js)$/.test(name)) continue;
      const text = await readFile(join(DIST, "assets", name), "utf8");
      expect(text.match(/url\(\s*["']?data:/g), name).toBeNull();
    }
  });

  it.each(PAGES)("%s names its page and has the theme script as its only inline script", async (page) => {
    const html = await readFile(join(DIST, page), "utf8");
    expect(html).toContain(`data-page="${PAGE_IDS[page] ?? page.replace(/\.html$/, "")}"`);
    expect(inlineScriptHashes(html)).toHaveLength(1);
    expect(html).toContain(`<script>${THEME_HEAD_SCRIPT}</script>`);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/main-[^"]+\.js"><\/script>/);
  });
});
