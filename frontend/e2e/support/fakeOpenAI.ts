// A small OpenAI-compatible server on 127.0.0.1 for the page tests: the model list
// (/v1/models) and chat completions (/v1/chat/completions). It records each request's
// path and Authorization header, so a test can tell which key was sent.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface FakeOpenAIRequest {
  path: string;
  authorization: string | null;
  body: string;
}

export interface FakeOpenAI {
  // The server's base address with "/v1", as a user types it.
  url: string;
  requests: FakeOpenAIRequest[];
  close(): Promise<void>;
}

export async function startFakeOpenAI(models: string[] = ["fake-model"]): Promise<FakeOpenAI> {
  const requests: FakeOpenAIRequest[] = [];
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8").on("data", (chunk: string) => (body += chunk));
    req.on("end", () => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      requests.push({ path, authorization: req.headers.authorization ?? null, body });
      const send = (value: unknown) => res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(value));
      if (path === "/v1/models") {
        send({ object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "fake" })) });
      } else if (path === "/v1/chat/completions") {
        const model = (JSON.parse(body || "{}") as { model?: string }).model ?? models[0];
        send({
          id: "chatcmpl-fake",
          object: "chat.completion",
          model,
          choices: [{ index: 0, message: { role: "assistant", content: "pong" }, finish_reason: "stop" }],
        });
      } else {
        res.writeHead(404).end();
      }
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/v1`,
    requests,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
