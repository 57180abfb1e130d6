import { describe, expect, it, vi } from "vitest";
import {
  DRAG_DROP_EVENT,
  DRAG_ENTER_EVENT,
  DRAG_LEAVE_EVENT,
  emit,
  errorText,
  getVersion,
  invoke,
  listen,
  onFileDrop,
} from "@/bridge";
import { subscribeUntilDisposed } from "@/bridge/subscription";
import { createWebKitTransport, type VelmoraIpc } from "@/bridge/webkitTransport";
import { deferred, useFakeTransport } from "../support/fakeTransport";

describe("listen", () => {
  it("hands handlers the event's name and payload", async () => {
    const fake = useFakeTransport();
    const seen: unknown[] = [];
    await listen("recording-started", (e) => seen.push(e));
    fake.send("recording-started", { meeting_name: "Weekly sync" });
    fake.send("recording-stopped", null);
    expect(seen).toEqual([{ event: "recording-started", payload: { meeting_name: "Weekly sync" } }]);
    expect(fake.calls[0]).toEqual({ cmd: "plugin:event|listen", args: { event: "recording-started" } });
  });

  it("stops delivering at once when unlistened, and tells the back end with the listen id", async () => {
    const fake = useFakeTransport({ "plugin:event|listen": () => 41 });
    const handler = vi.fn();
    const unlisten = await listen("transcript-update", handler);
    unlisten();
    unlisten();
    fake.send("transcript-update", {});
    expect(handler).not.toHaveBeenCalled();
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "transcript-update", eventId: 41 } },
    ]);
  });

  it("rejects with the back end's text when the window may not listen, and delivers nothing", async () => {
    const fake = useFakeTransport({
      "plugin:event|listen": () => {
        throw "Command plugin:event|listen not allowed in window strange";
      },
    });
    const handler = vi.fn();
    await expect(listen("x", handler)).rejects.toBe("Command plugin:event|listen not allowed in window strange");
    fake.send("x", 1);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("a subscription tied to a view", () => {
  it("that finishes setting up after the view went away is undone and never delivers", async () => {
    const answer = deferred<number>();
    const fake = useFakeTransport({ "plugin:event|listen": () => answer.promise });
    const handler = vi.fn();
    const dispose = subscribeUntilDisposed("summary-progress", handler);
    dispose();
    fake.send("summary-progress", { step: 1 }); // before the set-up finished
    answer.resolve(7);
    await vi.waitFor(() => expect(fake.commandNames()).toContain("plugin:event|unlisten"));
    fake.send("summary-progress", { step: 2 });
    expect(handler).not.toHaveBeenCalled();
    expect(fake.calls.at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: { event: "summary-progress", eventId: 7 } });
  });

  it("delivers while the view lives and stops when it goes", async () => {
    const fake = useFakeTransport();
    const handler = vi.fn();
    const dispose = subscribeUntilDisposed("audio-levels", handler);
    await vi.waitFor(() => expect(fake.commandNames()).toEqual(["plugin:event|listen"]));
    fake.send("audio-levels", [0.5]);
    dispose();
    fake.send("audio-levels", [0.7]);
    expect(handler.mock.calls).toEqual([[{ event: "audio-levels", payload: [0.5] }]]);
  });
});

describe("commands", () => {
  it("passes arguments through and rejects with the command's error text", async () => {
    const fake = useFakeTransport({
      api_get_meeting: (args) => ({ id: args.meetingId }),
      broken: () => {
        throw "Meeting not found";
      },
    });
    await expect(invoke("api_get_meeting", { meetingId: "m1" })).resolves.toEqual({ id: "m1" });
    await expect(invoke("broken")).rejects.toBe("Meeting not found");
    await expect(invoke("not_built_yet")).rejects.toBe("Command not_built_yet not found");
    expect(fake.calls[0].args).toEqual({ meetingId: "m1" });
  });

  it("broadcasts with plugin:event|emit and asks the version with plugin:app|version", async () => {
    const fake = useFakeTransport({ "plugin:app|version": () => "0.4.8" });
    await emit("model-config-updated", { provider: "ollama" });
    await emit("templates-changed");
    await expect(getVersion()).resolves.toBe("0.4.8");
    expect(fake.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "model-config-updated", payload: { provider: "ollama" } } },
      { cmd: "plugin:event|emit", args: { event: "templates-changed", payload: null } },
      { cmd: "plugin:app|version", args: {} },
    ]);
  });
});

describe("file drops", () => {
  it("reach the drop handlers with their paths", async () => {
    const fake = useFakeTransport();
    const seen: unknown[] = [];
    const unlisten = await onFileDrop({
      onEnter: (paths) => seen.push(["enter", paths]),
      onLeave: () => seen.push(["leave"]),
      onDrop: (paths) => seen.push(["drop", paths]),
    });
    fake.send(DRAG_ENTER_EVENT, { paths: ["/tmp/a.mp3"] });
    fake.send(DRAG_LEAVE_EVENT, null);
    fake.send(DRAG_DROP_EVENT, { paths: ["/tmp/a.mp3", 3, "/tmp/b.wav"] });
    unlisten();
    fake.send(DRAG_DROP_EVENT, { paths: ["/tmp/c.wav"] });
    expect(seen).toEqual([["enter", ["/tmp/a.mp3"]], ["leave"], ["drop", ["/tmp/a.mp3", "/tmp/b.wav"]]]);
  });

  it("undoes the subscriptions that succeeded when one fails", async () => {
    let listens = 0;
    const fake = useFakeTransport({
      "plugin:event|listen": () => {
        listens += 1;
        if (listens === 2) throw "refused";
        return listens;
      },
    });
    const onDrop = vi.fn();
    await expect(onFileDrop({ onDrop })).rejects.toBe("refused");
    fake.send(DRAG_DROP_EVENT, { paths: ["/x"] });
    expect(onDrop).not.toHaveBeenCalled();
    expect(fake.commandNames().filter((n) => n === "plugin:event|unlisten")).toHaveLength(2);
  });
});

describe("the WebKit transport", () => {
  function fakeIpc(invokeImpl: VelmoraIpc["invoke"]) {
    let deliver: ((name: string, payload: unknown) => void) | null = null;
    const ipc: VelmoraIpc = {
      label: "recorder-widget",
      os: "linux",
      invoke: invokeImpl,
      onEvent: (cb) => {
        deliver = cb;
      },
    };
    return { ipc, send: (name: string, payload: unknown) => deliver?.(name, payload) };
  }

  it("answers values and bytes as they come, rejections as their text, and routes events by name", async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const { ipc, send } = fakeIpc(async (cmd, args) => {
      if (cmd === "read_audio_file") return bytes;
      if (cmd === "fails_with_error") throw new Error("Audio file not found");
      if (cmd === "fails_with_text") throw "plain text";
      return { cmd, args };
    });
    const transport = createWebKitTransport(ipc);
    expect(transport.kind).toBe("webkit");
    expect(transport.label).toBe("recorder-widget");
    await expect(transport.invoke("read_audio_file", { path: "a" })).resolves.toBe(bytes);
    await expect(transport.invoke("get_recording_state")).resolves.toEqual({ cmd: "get_recording_state", args: {} });
    await expect(transport.invoke("fails_with_error")).rejects.toBe("Audio file not found");
    await expect(transport.invoke("fails_with_text")).rejects.toBe("plain text");
    const seen: unknown[] = [];
    const route = transport.route("recording-started", (p) => seen.push(p));
    await route.ready;
    send("recording-started", { a: 1 });
    send("recording-paused", { b: 2 });
    route.remove();
    send("recording-started", { c: 3 });
    expect(seen).toEqual([{ a: 1 }]);
  });
});

describe("errorText", () => {
  it.each([
    ["a text", "a text"],
    [new Error("an error"), "an error"],
    [{ message: "a record" }, "a record"],
    [{ code: 3 }, '{"code":3}'],
    [undefined, "undefined"],
  ])("of %o is %s", (input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});
