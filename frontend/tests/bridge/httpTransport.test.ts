// The HTTP transport's reading of answers and its handling of many calls at once, on a
// stand-in fetch; its behaviour against the real test host is in
// testhostTransport.test.ts.
import { describe, expect, it } from "vitest";
import { createHttpTransport } from "@/bridge/httpTransport";

function transportAnswering(response: () => Response | Promise<Response>) {
  const requests: { url: string; init: RequestInit }[] = [];
  const transport = createHttpTransport({
    baseUrl: "http://127.0.0.1:9",
    token: "tok",
    label: "recording-prompt",
    fetch: async (url, init) => {
      requests.push({ url: String(url), init: init ?? {} });
      return response();
    },
  });
  return { transport, requests };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("the HTTP transport's answers", () => {
  it("posts the window, command and arguments with the token", async () => {
    const { transport, requests } = transportAnswering(() => json({ ok: 5 }));
    await expect(transport.invoke("testhost_sleep", { ms: 5 })).resolves.toBe(5);
    expect(requests[0].url).toBe("http://127.0.0.1:9/invoke");
    expect(requests[0].init.headers).toMatchObject({ Authorization: "Bearer tok" });
    expect(JSON.parse(String(requests[0].init.body))).toEqual({
      window: "recording-prompt",
      cmd: "testhost_sleep",
      args: { ms: 5 },
    });
  });

  it.each([
    ["a null answer", () => json({ ok: null }), { value: null }],
    ["an error answer", () => json({ err: "Meeting not found" }), { error: "Meeting not found" }],
    ["a wrong token", () => json({ err: "unauthorized" }, 401), { error: "The test bridge refused the call: its token is missing or wrong" }],
    ["a refused body", () => json({ err: "the body must be a JSON object" }, 400), { error: "the body must be a JSON object" }],
    ["a shutting-down bridge", () => json({ err: "the bridge is shutting down" }, 503), { error: "the bridge is shutting down" }],
    ["an unreadable body", () => new Response("<html>", { status: 502 }), { error: "The test bridge answered HTTP 502 without a readable answer" }],
    ["a network failure", () => Promise.reject(new TypeError("fetch failed")), { error: "The test bridge cannot be reached: fetch failed" }],
  ])("%s", async (_name, response, expected) => {
    const { transport } = transportAnswering(response);
    const result = transport.invoke("cmd");
    if ("error" in expected) await expect(result).rejects.toBe(expected.error);
    else await expect(result).resolves.toEqual(expected.value);
  });

  it("gives raw bytes as a Uint8Array", async () => {
    const { transport } = transportAnswering(
      () => new Response(new Uint8Array([0, 255, 7]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const answer = await transport.invoke("read_audio_file");
    expect(answer).toBeInstanceOf(Uint8Array);
    expect([...(answer as Uint8Array)]).toEqual([0, 255, 7]);
  });
});

// A browser's fetch as far as the transport can tell: it refuses a request at once
// ("Failed to fetch", nothing sent) while `limit` of the page's requests are
// outstanding, that is, not yet answered and read (Chromium's limit lies near 1,600).
// A request that gets through is answered a moment later by `answer`, given the
// request's argument `n`: a response, or an error for a broken connection.
function browserFetch(limit: number, answer: (n: number) => Response | Error): typeof fetch {
  let outstanding = 0;
  return async (_url, init) => {
    if (outstanding >= limit) throw new TypeError("Failed to fetch");
    outstanding++;
    await Promise.resolve();
    const result = answer(JSON.parse(String(init?.body)).args.n);
    if (result instanceof Error) {
      outstanding--;
      throw result;
    }
    const read = result.json.bind(result);
    result.json = () => {
      outstanding--;
      return read();
    };
    return result;
  };
}

describe("many calls at once", () => {
  it("answers every one of more calls than the browser takes at a time", async () => {
    // One call in seven meets a broken connection and one in five answers an error:
    // neither may hold up or lose the calls after them.
    const answer = (n: number) =>
      n % 7 === 0 ? new TypeError("connection reset") : json(n % 5 === 0 ? { err: `no meeting ${n}` } : { ok: n });
    const expected = (n: number) =>
      n % 7 === 0
        ? { error: "The test bridge cannot be reached: connection reset" }
        : n % 5 === 0
          ? { error: `no meeting ${n}` }
          : { value: n };
    const transport = createHttpTransport({
      baseUrl: "http://127.0.0.1:9",
      token: "tok",
      label: "main",
      fetch: browserFetch(1_000, answer),
    });
    const calls = Array.from({ length: 2_500 }, (_, n) => n);
    // One arguments object, changed after each call: a call that waits for its turn
    // still sends the arguments it was given.
    const args = { n: 0 };
    const settled = await Promise.allSettled(
      calls.map((n) => {
        args.n = n;
        return transport.invoke("api_get_meeting", args);
      }),
    );
    const outcomes = settled.map((s) => (s.status === "fulfilled" ? { value: s.value } : { error: s.reason }));
    expect(outcomes).toEqual(calls.map(expected));
  });
});
