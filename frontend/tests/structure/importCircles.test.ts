// @vitest-environment node
// The front end's modules import one another without circles: a module never reaches
// itself again through what it loads. Only imports that stay in the built script count
// (`import type` and `export type` are erased, so they close no circle; a page loaded
// later through `import()` neither).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const ROOT = resolve(__dirname, "../..");
const SRC = join(ROOT, "src");
const EXTENSIONS = [".ts", ".tsx"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return EXTENSIONS.some((ext) => name.endsWith(ext)) ? [path] : [];
  });
}

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

// The file a specifier names ("@/x" is src/x, "./x" beside the importer), or null for a
// package.
function resolveSpecifier(specifier: string, importer: string): string | null {
  let base: string;
  if (specifier.startsWith("@/")) base = join(SRC, specifier.slice(2));
  else if (specifier.startsWith(".")) base = resolve(importer, "..", specifier);
  else return null;
  const candidates = [base, ...EXTENSIONS.map((ext) => base + ext), ...EXTENSIONS.map((ext) => join(base, `index${ext}`))];
  const found = candidates.find(isFile);
  if (!found) throw new Error(`${relative(ROOT, importer)}: cannot resolve "${specifier}"`);
  return found;
}

// The modules a file loads when it runs: its imports and re-exports, less those that
// import or export only types.
export function runtimeImports(text: string, fileName: string): string[] {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, kind);
  const specifiers: string[] = [];
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      if (statement.importClause?.isTypeOnly) continue;
      specifiers.push((statement.moduleSpecifier as ts.StringLiteral).text);
    } else if (ts.isExportDeclaration(statement) && statement.moduleSpecifier) {
      if (statement.isTypeOnly) continue;
      specifiers.push((statement.moduleSpecifier as ts.StringLiteral).text);
    }
  }
  return specifiers;
}

// Every circle of the graph once, as the files along it (first file repeated at the end),
// from its strongly connected parts (Tarjan's algorithm).
export function circles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let next = 0;
  const visit = (node: string) => {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(pathThrough(graph, new Set(part), node));
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

// One circle through `start` inside `part`, found breadth first.
function pathThrough(graph: ReadonlyMap<string, readonly string[]>, part: Set<string>, start: string): string[] {
  const cameFrom = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift()!;
    for (const to of graph.get(node) ?? []) {
      if (!part.has(to)) continue;
      if (to === start) {
        const path = [start];
        for (let at = node; at !== start; at = cameFrom.get(at)!) path.splice(1, 0, at);
        return [...path, start];
      }
      if (!cameFrom.has(to)) {
        cameFrom.set(to, node);
        queue.push(to);
      }
    }
  }
  return [start, start];
}

describe("the module graph", () => {
  it("finds a circle and the files along it", () => {
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c", "d"]],
      ["c", ["a"]],
      ["d", []],
      ["e", ["e"]],
    ]);
    expect(circles(graph)).toEqual([
      ["a", "b", "c", "a"],
      ["e", "e"],
    ]);
    const chain = new Map(Object.entries({ a: ["b"], b: [] }));
    expect(circles(chain)).toEqual([]);
  });

  it("counts imports and re-exports that stay in the script, not those of types alone", () => {
    const text = [
      'import { a } from "./a";',
      'import type { B } from "./b";',
      'import { type C } from "./c";',
      'import "./d";',
      'export { e } from "./e";',
      'export type { F } from "./f";',
      'export * from "./g";',
      "const later = () => import('./h');",
    ].join("\n");
    expect(runtimeImports(text, "x.ts")).toEqual(["./a", "./c", "./d", "./e", "./g"]);
  });

  it("of src/ has no circle", () => {
    const graph = new Map<string, string[]>();
    for (const file of sourceFiles(SRC)) {
      const imports = runtimeImports(readFileSync(file, "utf8"), file)
        .map((specifier) => resolveSpecifier(specifier, file))
        .filter((path): path is string => path !== null);
      graph.set(
        relative(ROOT, file),
        imports.map((path) => relative(ROOT, path)),
      );
    }
    expect(graph.size).toBeGreaterThan(100);
    expect(circles(graph).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
