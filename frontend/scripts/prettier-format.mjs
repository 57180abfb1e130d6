// Prints, as one JSON array on standard output, each file named on the command line (a
// path from the working folder) as the front end's Prettier configuration formats it:
// `{ "file", "formatted" }`, or `{ "file", "error" }` when it cannot be formatted. The
// files are only read. scripts/check-format.py runs it from frontend/.
import { readFile } from "node:fs/promises";
import * as prettier from "prettier";

const results = [];
for (const file of process.argv.slice(2)) {
  try {
    const text = await readFile(file, "utf8");
    const options = (await prettier.resolveConfig(file)) ?? {};
    results.push({ file, formatted: await prettier.format(text, { ...options, filepath: file }) });
  } catch (failure) {
    results.push({ file, error: failure instanceof Error ? failure.message : String(failure) });
  }
}
process.stdout.write(JSON.stringify(results));
