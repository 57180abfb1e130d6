// The front end's build output, as the browser tests read it beside the pages that
// velmora-testhost serves from the program.
import { createHash } from "node:crypto";
import { resolve } from "node:path";

export const DIST = resolve(__dirname, "../../dist");

// The CSP source expressions of a page's inline scripts with text, in document order.
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  for (const match of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) {
    if (match[1].length === 0) continue;
    hashes.push(`'sha256-${createHash("sha256").update(match[1], "utf8").digest("base64")}'`);
  }
  return hashes;
}
