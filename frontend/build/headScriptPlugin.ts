// Puts the theme script right after the charset declaration of every page's <head>, so
// a page is drawn in its theme from the first frame. It is the pages' only inline
// script; the page server allows it by its hash, so its text is the same in every page.
import type { Plugin } from "vite";
import { THEME_HEAD_SCRIPT } from "../src/theme/headScript";

const CHARSET = '<meta charset="UTF-8" />';

export function headScriptPlugin(): Plugin {
  return {
    name: "velmora-theme-head-script",
    transformIndexHtml: {
      order: "pre",
      handler(html, context) {
        if (!html.includes(CHARSET)) throw new Error(`${context.filename}: no ${CHARSET} to put the theme script after`);
        return html.replace(CHARSET, `${CHARSET}\n    <script>${THEME_HEAD_SCRIPT}</script>`);
      },
    },
  };
}
