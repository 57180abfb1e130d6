// @vitest-environment node
// The bridge's subscriptions and broadcast over HTTP, against a real velmora-testhost:
// listening asks the back end (which checks the window's grant) and then filters the
// window's events by name.
import { describe, expect, it } from "vitest";
import { type BridgeEvent, emit, installTransport, invoke, listen, onFileDrop } from "@/bridge";
import type { HttpTransport } from "@/bridge/httpTransport";
import { until, useSharedTestHost } from "../support/sharedTestHost";

const shared = useSharedTestHost();

// Makes `label`'s transport the bridge's: later calls of the bridge go through it.
function as(label: string): HttpTransport {
  const t = shared.open(label);
  installTransport(t);
  return t;
}

describe("the bridge over HTTP on a real test host", () => {
  it("hands a listener the back end's event and nothing after unlisten", async () => {
    as("main");
    const seen: BridgeEvent[] = [];
    const marks: BridgeEvent[] = [];
    const unlisten = await listen("fe-ping", (e) => seen.push(e));
    await listen("fe-mark", (e) => marks.push(e));
    await invoke("testhost_emit_event", { event: "fe-ping", payload: { n: 1 }, window: "main" });
    await until(() => seen.length === 1, "the event");
    expect(seen).toEqual([{ event: "fe-ping", payload: { n: 1 } }]);
    unlisten();
    await invoke("testhost_emit_event", { event: "fe-ping", payload: { n: 2 }, window: "main" });
    await invoke("testhost_emit_event", { event: "fe-mark", payload: null, window: "main" });
    await until(() => marks.length === 1, "the mark after the second event");
    expect(seen).toHaveLength(1);
  });

  it("broadcasts emit from the main window to every window, the sender too", async () => {
    const windows = ["main", "recording-prompt", "recorder-widget"];
    const seen = new Map<string, unknown[]>();
    for (const label of windows) {
      as(label);
      const got: unknown[] = [];
      seen.set(label, got);
      await listen("fe-broadcast", (e) => got.push(e.payload));
    }
    as("main");
    await emit("fe-broadcast", { provider: "ollama" });
    await until(() => windows.every((w) => seen.get(w)?.length === 1), "the broadcast in every window");
    for (const w of windows) expect(seen.get(w)).toEqual([{ provider: "ollama" }]);
  });

  it("refuses emit from the recorder widget, which may only listen", async () => {
    as("recorder-widget");
    await expect(emit("fe-broadcast", 1)).rejects.toBe("Command plugin:event|emit not allowed in window recorder-widget");
    await expect(listen("fe-x", () => {})).resolves.toBeTypeOf("function");
  });

  it("refuses listening in a window without a grant", async () => {
    as("strange-window");
    await expect(listen("fe-x", () => {})).rejects.toMatch(/not allowed in window strange-window/);
  });

  it("hands the drop events that tests send to the drop handlers", async () => {
    as("main");
    const seen: unknown[] = [];
    const stop = await onFileDrop({
      onEnter: (paths) => seen.push(["enter", paths]),
      onLeave: () => seen.push(["leave"]),
      onDrop: (paths) => seen.push(["drop", paths]),
    });
    const send = (event: string, payload: unknown) => invoke("testhost_emit_event", { event, payload, window: "main" });
    await send("velmora:drag-enter", { paths: ["/tmp/call.m4a"] });
    await send("velmora:drag-leave", null);
    await send("velmora:drag-drop", { paths: ["/tmp/call.m4a", "/tmp/b c.wav"] });
    await until(() => seen.length === 3, "the drop events");
    stop();
    expect(seen).toEqual([["enter", ["/tmp/call.m4a"]], ["leave"], ["drop", ["/tmp/call.m4a", "/tmp/b c.wav"]]]);
  });

  it("answers the program's version", async () => {
    as("main");
    await expect(invoke("plugin:app|version")).resolves.toBe("0.4.8");
  });
});
