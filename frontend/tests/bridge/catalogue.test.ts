// @vitest-environment node
// The catalogue against the back end's own command table (velmora-testhost
// --print-command-table): the back end has every catalogued command, and each takes the
// same argument keys with the same types and optionality.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { describe, expect, it } from "vitest";
import { type ArgSpec, COMMAND_ARGS } from "@/bridge/catalogue";
import { testhostPath } from "../support/testhost";

interface BackendRow {
  name: string;
  args: ArgSpec[];
}

async function backendTable(): Promise<BackendRow[]> {
  const { stdout } = await promisify(execFile)(testhostPath(), ["--print-command-table"], { maxBuffer: 16 << 20 });
  return JSON.parse(stdout);
}

describe("the command catalogue", () => {
  it("matches the back end's table for every catalogued command", async () => {
    const table = await backendTable();
    // The program's own rows only: the test host's test commands are not among them.
    expect(table.filter((row) => row.name.startsWith("testhost_"))).toEqual([]);
    const rows = new Map(table.map((row) => [row.name, row.args]));
    const missing: string[] = [];
    const differing: string[] = [];
    for (const [name, args] of Object.entries(COMMAND_ARGS)) {
      const backend = rows.get(name);
      if (!backend) {
        missing.push(name);
        continue;
      }
      const ours = JSON.stringify(args.map(({ key, type, optional }) => ({ key, type, optional })));
      const theirs = JSON.stringify(backend.map(({ key, type, optional }) => ({ key, type, optional })));
      if (ours !== theirs) differing.push(`${name}: catalogue ${ours}, back end ${theirs}`);
    }
    expect(missing, "catalogued commands the back end lacks").toEqual([]);
    expect(differing).toEqual([]);
  });
});
