import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_TOKEN_KEY, BRIDGE_WINDOW_KEY, chooseTransport } from "@/bridge/chooseTransport";
import { NO_BACKEND_TEXT } from "@/bridge/noTransport";
import type { VelmoraIpc } from "@/bridge/webkitTransport";

const ipc: VelmoraIpc = {
  label: "stop-recording-prompt",
  os: "linux",
  invoke: async () => null,
  onEvent: () => {},
};

afterEach(() => {
  delete window.__VELMORA_IPC__;
  window.history.replaceState(null, "", "/");
});

describe("choosing the transport", () => {
  const cases: {
    name: string;
    address: string;
    stored?: [string, string];
    injected?: boolean;
    kind: string;
    label: string;
    addressAfter: string;
  }[] = [
    { name: "the injected object wins", address: "/#bridge=t&window=main", injected: true, kind: "webkit", label: "stop-recording-prompt", addressAfter: "/#bridge=t&window=main" },
    { name: "fragment with a window", address: "/settings?tab=x#bridge=tok&window=recorder-widget", kind: "http", label: "recorder-widget", addressAfter: "/settings?tab=x" },
    { name: "fragment without a window", address: "/#bridge=tok", kind: "http", label: "main", addressAfter: "/" },
    { name: "kept from an earlier load", address: "/recording", stored: ["tok", "recording-prompt"], kind: "http", label: "recording-prompt", addressAfter: "/recording" },
    { name: "a fragment of something else", address: "/#section=2", kind: "none", label: "main", addressAfter: "/#section=2" },
    { name: "nothing at all", address: "/", kind: "none", label: "main", addressAfter: "/" },
  ];
  it.each(cases)("$name", ({ address, stored, injected, kind, label, addressAfter }) => {
    window.history.replaceState(null, "", address);
    if (stored) {
      window.sessionStorage.setItem(BRIDGE_TOKEN_KEY, stored[0]);
      window.sessionStorage.setItem(BRIDGE_WINDOW_KEY, stored[1]);
    }
    if (injected) window.__VELMORA_IPC__ = ipc;
    const transport = chooseTransport(window);
    expect(transport.kind).toBe(kind);
    expect(transport.label).toBe(label);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(addressAfter);
  });

  it("keeps the test bridge's token in per-window storage", () => {
    window.history.replaceState(null, "", "/#bridge=secret&window=main");
    chooseTransport(window);
    expect(window.sessionStorage.getItem(BRIDGE_TOKEN_KEY)).toBe("secret");
  });

  it("without either transport, calls and subscriptions fail with a clear text", async () => {
    const transport = chooseTransport(window);
    await expect(transport.invoke("get_recording_state")).rejects.toBe(NO_BACKEND_TEXT);
    await expect(transport.route("x", () => {}).ready).rejects.toBe(NO_BACKEND_TEXT);
  });

  it("treats per-window storage that cannot be read as empty", () => {
    vi.spyOn(window, "sessionStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    window.history.replaceState(null, "", "/#bridge=tok");
    expect(chooseTransport(window).kind).toBe("none");
  });
});
