// @vitest-environment node
// The HTTP transport in Node against a real velmora-testhost.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { HttpTransport } from "@/bridge/httpTransport";
import { until, useSharedTestHost } from "../support/sharedTestHost";

const shared = useSharedTestHost();

function transport(label = "main", token?: string): HttpTransport {
  return shared.open(label, token);
}

function collect(t: HttpTransport, name: string) {
  const seen: unknown[] = [];
  const route = t.route(name, (payload) => seen.push(payload));
  return { seen, route };
}

describe("the HTTP transport on a real test host", () => {
  it("answers a command", async () => {
    await expect(transport().invoke("testhost_sleep", { ms: 1 })).resolves.toBe(1);
    await expect(transport().invoke("get_secure_storage_status")).resolves.toHaveProperty("available");
  });

  it("hands a bytes answer over as a Uint8Array", async () => {
    const file = join(shared.host.dataDir, "clip.wav");
    await writeFile(file, Uint8Array.from([0, 255, 104, 105]));
    const answer = await transport().invoke("read_audio_file", { filePath: file });
    expect(answer).toBeInstanceOf(Uint8Array);
    expect(Array.from(answer as Uint8Array)).toEqual([0, 255, 104, 105]);
  });

  it("rejects with the back end's error text", async () => {
    await expect(transport().invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
    await expect(transport().invoke("testhost_sleep", {})).rejects.toMatch(/ms/);
  });

  it("refuses a wrong token, for calls and for the event stream", async () => {
    const wrong = transport("main", "not-the-token");
    await expect(wrong.invoke("testhost_sleep", { ms: 1 })).rejects.toBe(
      "The test bridge refused the call: its token is missing or wrong",
    );
    await expect(wrong.route("x", () => {}).ready).rejects.toBe("The test bridge refused the event stream");
  });

  it("delivers an event emitted by the back end to its window, by name and in order", async () => {
    const main = transport("main");
    const other = transport("recorder-widget");
    const hello = collect(main, "fe-hello");
    const bye = collect(main, "fe-bye");
    const widget = collect(other, "fe-hello");
    await Promise.all([hello.route.ready, bye.route.ready, widget.route.ready]);
    const emitter = transport();
    for (const n of [1, 2, 3]) {
      await emitter.invoke("testhost_emit_event", { event: "fe-hello", payload: { n, text: 'quote " and \u2028' }, window: "main" });
    }
    await emitter.invoke("testhost_emit_event", { event: "fe-bye", payload: null, window: "main" });
    await until(() => hello.seen.length === 3 && bye.seen.length === 1, "the events");
    expect(hello.seen).toEqual([1, 2, 3].map((n) => ({ n, text: 'quote " and \u2028' })));
    expect(bye.seen).toEqual([null]);
    expect(widget.seen).toEqual([]);
  });

  it("stops delivering to a removed route", async () => {
    const main = transport("main");
    const first = collect(main, "fe-count");
    const second = collect(main, "fe-count");
    await first.route.ready;
    first.route.remove();
    await transport().invoke("testhost_emit_event", { event: "fe-count", payload: 1 });
    await until(() => second.seen.length === 1, "the event");
    expect(first.seen).toEqual([]);
  });
});
