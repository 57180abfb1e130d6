// A small Ollama server on 127.0.0.1 for the page tests: the model list (/api/tags),
// model details (/api/show), pulls with NDJSON progress (/api/pull) and chat
// (/api/chat). A running pull sends a progress line every 200 ms, one point further
// each time up to 90%, and finishes only when the test calls `finishPull`; the pulled
// model then joins the list. Summaries use the OpenAI-style chat path
// (/v1/chat/completions): each answer is `chat.reply`, or `chat.failure` when set; while
// `chat.held` is true, answers wait until `releaseChats` (a run the test can stop halfway).
import { type IncomingMessage, type ServerResponse, createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface FakeOllamaModel {
  name: string;
  size: number; // bytes
}

export interface FakeChat {
  reply: string;
  failure: { status: number; body: string } | null;
  held: boolean;
}

export interface FakeOllama {
  url: string;
  models: FakeOllamaModel[];
  // The context length /api/show reports (decides how many parts a summary is cut into).
  contextLength: number;
  chat: FakeChat;
  // How many chat requests have arrived so far.
  chatRequests: number;
  // Answers every held chat request (and stops holding).
  releaseChats(): void;
  // Resolves once `count` chat requests have arrived in all.
  chatArrived(count: number): Promise<void>;
  // The request paths seen so far, in order ("POST /api/pull").
  requests: string[];
  // Ends the running pull of `name`: progress to 100%, then success.
  finishPull(name: string): void;
  // Resolves once a pull of `name` has started.
  pullStarted(name: string): Promise<void>;
  close(): Promise<void>;
}

const PULL_SIZE = 800_000_000;

function body(req: IncomingMessage): Promise<string> {
  return new Promise((done) => {
    let text = "";
    req.setEncoding("utf8").on("data", (chunk: string) => (text += chunk));
    req.on("end", () => done(text));
  });
}

function json(res: ServerResponse, value: unknown): void {
  res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(value));
}

// `port` 0 takes a free port; a taken port rejects with EADDRINUSE.
export async function startFakeOllama(models: FakeOllamaModel[] = [], port = 0): Promise<FakeOllama> {
  const pulls = new Map<string, { send: (line: unknown) => void; end: () => void }>();
  const pullWaiters = new Map<string, () => void>();
  const started = new Map<string, Promise<void>>();
  const startedFor = (name: string) => {
    if (!started.has(name)) started.set(name, new Promise<void>((done) => pullWaiters.set(name, done)));
    return started.get(name)!;
  };
  const fake: Partial<FakeOllama> = {
    models: [...models],
    requests: [],
    contextLength: 32768,
    chat: { reply: "Fake summary.", failure: null, held: false },
    chatRequests: 0,
  };
  const heldChats: (() => void)[] = [];
  const chatWaiters: { count: number; done: () => void }[] = [];
  const answerChat = (res: ServerResponse) => {
    const { failure, reply } = fake.chat!;
    if (failure) {
      res.writeHead(failure.status, { "Content-Type": "application/json" }).end(failure.body);
      return;
    }
    json(res, {
      id: "chatcmpl-fake",
      object: "chat.completion",
      model: "fake",
      choices: [{ index: 0, message: { role: "assistant", content: reply }, finish_reason: "stop" }],
    });
  };

  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    fake.requests!.push(`${req.method} ${path}`);
    const text = req.method === "POST" ? await body(req) : "";
    if (path === "/api/tags") {
      json(res, {
        models: fake.models!.map((m) => ({
          name: m.name,
          model: m.name,
          modified_at: "2026-12-01T10:00:00Z",
          size: m.size,
          digest: "0".repeat(64),
          details: { format: "gguf", family: "gemma", parameter_size: "1B", quantization_level: "Q4_K_M" },
        })),
      });
    } else if (path === "/api/show") {
      json(res, {
        modelfile: "FROM gemma3",
        details: { family: "gemma3", parameter_size: "1B" },
        model_info: { "general.architecture": "gemma3", "gemma3.context_length": fake.contextLength },
      });
    } else if (path === "/api/pull") {
      const name = String(JSON.parse(text || "{}").name ?? "");
      res.writeHead(200, { "Content-Type": "application/x-ndjson" });
      const send = (line: unknown) => res.write(`${JSON.stringify(line)}\n`);
      send({ status: "pulling manifest" });
      let percent = 10;
      const step = () => send({ status: "pulling 7cd4618c1faf", digest: "sha256:7cd4618c1faf", total: PULL_SIZE, completed: (PULL_SIZE / 100) * percent });
      step();
      const ticker = setInterval(() => {
        percent = Math.min(90, percent + 1);
        step();
      }, 200);
      res.on("close", () => clearInterval(ticker));
      pulls.set(name, {
        send,
        end: () => {
          clearInterval(ticker);
          res.end();
        },
      });
      startedFor(name);
      pullWaiters.get(name)?.();
    } else if (path === "/v1/chat/completions") {
      fake.chatRequests! += 1;
      for (const waiter of chatWaiters.filter((w) => w.count <= fake.chatRequests!)) {
        chatWaiters.splice(chatWaiters.indexOf(waiter), 1);
        waiter.done();
      }
      if (fake.chat!.held) heldChats.push(() => answerChat(res));
      else answerChat(res);
    } else if (path === "/api/chat") {
      json(res, { model: "fake", message: { role: "assistant", content: "Fake summary." }, done: true });
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((done, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", done);
  });
  const { port: taken } = server.address() as AddressInfo;

  return Object.assign(fake, {
    url: `http://127.0.0.1:${taken}`,
    pullStarted: (name: string) => startedFor(name),
    releaseChats() {
      fake.chat!.held = false;
      for (const answer of heldChats.splice(0)) answer();
    },
    chatArrived: (count: number) =>
      count <= fake.chatRequests! ? Promise.resolve() : new Promise<void>((done) => chatWaiters.push({ count, done })),
    finishPull(name: string) {
      const pull = pulls.get(name);
      if (!pull) throw new Error(`no pull of ${name} is running`);
      const { send, end } = pull;
      pulls.delete(name);
      fake.models!.push({ name, size: PULL_SIZE });
      send({ status: "pulling 7cd4618c1faf", digest: "sha256:7cd4618c1faf", total: PULL_SIZE, completed: PULL_SIZE });
      send({ status: "success" });
      end();
    },
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  }) as FakeOllama;
}
