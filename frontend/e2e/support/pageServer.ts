// Serves the built pages (frontend/dist) on 127.0.0.1 for the browser tests, with the
// release content-security policy and the hashes of each page's inline scripts, and
// passes /invoke and /events on to a real velmora-testhost. It stands in for the test
// host's own page serving until the program embeds the pages; the page's calls reach
// the host without an Origin header, so the host counts them as its own origin's.
import { createHash } from "node:crypto";
import { readFile, stat } from "node:fs/promises";
import { type IncomingMessage, type ServerResponse, createServer, request } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve } from "node:path";

export const DIST = resolve(__dirname, "../../dist");

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".txt": "text/plain",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "application/font-woff",
  ".woff": "application/font-woff",
  ".png": "image/png",
  ".ico": "image/vnd.microsoft.icon",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

const RELEASE_POLICY = ["default-src 'self'", "connect-src 'self'", "img-src 'self' data:", "style-src 'self' 'unsafe-inline'"];

export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  for (const match of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) {
    if (match[1].length === 0) continue;
    hashes.push(`'sha256-${createHash("sha256").update(match[1], "utf8").digest("base64")}'`);
  }
  return hashes;
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// The page server's path rule: one trailing "/" dropped, "" is index.html, then the
// path, path.html, path/index.html, and finally index.html.
async function resolvePath(rawPath: string): Promise<string> {
  let path = rawPath.endsWith("/") ? rawPath.slice(0, -1) : rawPath;
  try {
    path = decodeURIComponent(path);
  } catch {
    // Kept as it came.
  }
  path = path.replace(/^\/+/, "");
  if (path === "") path = "index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const full = resolve(DIST, candidate);
    if (full.startsWith(DIST + "/") && (await isFile(full))) return full;
  }
  return join(DIST, "index.html");
}

async function servePage(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const file = await resolvePath(new URL(req.url ?? "/", "http://x").pathname);
  const body = await readFile(file);
  const type = TYPES[extname(file)] ?? "application/octet-stream";
  const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
  if (type === "text/html") {
    const scripts = ["'self'", ...inlineScriptHashes(body.toString("utf8"))].join(" ");
    headers["Content-Security-Policy"] = [...RELEASE_POLICY, `script-src ${scripts}`].join("; ");
  }
  res.writeHead(200, headers).end(body);
}

function passOn(req: IncomingMessage, res: ServerResponse, backend: URL): void {
  const headers = { ...req.headers, host: backend.host };
  delete headers.origin;
  delete headers.referer;
  const upstream = request(
    { host: backend.hostname, port: backend.port, method: req.method, path: req.url, headers },
    (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on("error", () => res.headersSent || res.writeHead(502).end());
  res.on("close", () => upstream.destroy());
  req.pipe(upstream);
}

export interface PageServer {
  url: string;
  close(): Promise<void>;
}

export async function startPageServer(backendUrl: string): Promise<PageServer> {
  const backend = new URL(backendUrl);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    if (path === "/invoke" || path === "/events") passOn(req, res, backend);
    else servePage(req, res).catch(() => res.writeHead(500).end());
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
