import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  SECURE_STORAGE_DEFAULT_TEXT,
  SECURE_STORAGE_NOTICE_ID,
  SECURE_STORAGE_NOTICE_TITLE,
} from "@/frame/secureStorageNotice";
import { toast } from "@/notices/notices";
import { useFakeTransport } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const available = { available: true, error: null };

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

describe("choosing the frame", () => {
  const bareCases: [string, string, string][] = [
    ["/recording-prompt", "recording-prompt", "main"],
    ["/recording-prompt.html", "recording-prompt", "main"],
    ["/stop-recording-prompt", "stop-recording-prompt", "main"],
    ["/stop-recording-prompt.html", "stop-recording-prompt", "main"],
    ["/recorder-widget", "recorder-widget", "main"],
    ["/recorder-widget.html", "recorder-widget", "main"],
    ["/", "home", "recording-prompt"],
    ["/", "home", "stop-recording-prompt"],
    ["/", "home", "recorder-widget"],
  ];
  it.each(bareCases)("%s in the window %s gets the bare frame and asks no status", async (path, page, label) => {
    const fake = useFakeTransport({ get_secure_storage_status: () => available }, label);
    const { bare } = loadPage(path, page as never);
    await settle();
    expect(bare).toBe(true);
    expect(document.documentElement.dataset.frame).toBe("bare");
    // The frame asks nothing; the page's own calls (the home page's statistics, a small
    // window's state and subscriptions) may already be made.
    const pageOwn = /^(api_get_meetings|get_recording_state|get_meeting_detection_status|plugin:event\|listen)$/;
    expect(fake.commandNames().filter((cmd) => !pageOwn.test(cmd))).toEqual([]);
  });

  it("gives every other window the main frame, which asks the secure-storage status once", async () => {
    const fake = useMainWindowBackend({ get_secure_storage_status: () => available });
    const { bare, rerender } = loadPage("/settings", "settings");
    await settle();
    rerender(<div />);
    await settle();
    expect(bare).toBe(false);
    expect(document.documentElement.dataset.frame).toBe("main");
    expect(fake.commandNames().filter((c) => c === "get_secure_storage_status")).toHaveLength(1);
  });

  it("suppresses the page's context menu", () => {
    useMainWindowBackend();
    loadPage("/", "home");
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe("the secure-storage notice", () => {
  const cases = [
    { name: "unavailable with the back end's text", status: { available: false, error: "Cannot autolaunch D-Bus" }, text: "Cannot autolaunch D-Bus" },
    { name: "unavailable without text", status: { available: false, error: null }, text: SECURE_STORAGE_DEFAULT_TEXT },
    { name: "unavailable with an empty text", status: { available: false, error: "" }, text: SECURE_STORAGE_DEFAULT_TEXT },
    {
      name: "unavailable with a text that opens with the title",
      status: { available: false, error: "Secure credential storage is unavailable. Existing credentials were left unchanged." },
      text: "Existing credentials were left unchanged.",
    },
    {
      name: "unavailable with a text that is the title alone",
      status: { available: false, error: "Secure credential storage is unavailable." },
      text: SECURE_STORAGE_DEFAULT_TEXT,
    },
  ];
  it.each(cases)("is shown when storage is $name", async ({ status, text }) => {
    useMainWindowBackend({ get_secure_storage_status: () => status });
    loadPage("/", "home");
    expect(await screen.findByText(SECURE_STORAGE_NOTICE_TITLE)).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ["available", available],
    ["a null answer", null],
  ])("is not shown for %s", async (_name, status) => {
    useMainWindowBackend({ get_secure_storage_status: () => status });
    loadPage("/", "home");
    await screen.findByRole("navigation", { name: "Main" });
    await settle();
    expect(screen.queryByText(SECURE_STORAGE_NOTICE_TITLE)).toBeNull();
  });

  it("stays closed for the rest of the run once the user closed it, across page loads", async () => {
    const fake = useMainWindowBackend({ get_secure_storage_status: () => ({ available: false, error: "Cannot autolaunch D-Bus" }) });
    const first = loadPage("/", "home");
    await screen.findByText(SECURE_STORAGE_NOTICE_TITLE);
    // A click alone (the notice takes the pointer on a press, which this document cannot).
    fireEvent.click(screen.getByRole("button", { name: /close/i }));
    await vi.waitFor(() => expect(screen.queryByText(SECURE_STORAGE_NOTICE_TITLE)).toBeNull());
    first.unmount();
    // The page loads again in the same window: the status is asked again, and the notice
    // stays away.
    loadPage("/", "home");
    await vi.waitFor(() => expect(fake.commandNames().filter((c) => c === "get_secure_storage_status")).toHaveLength(2));
    await screen.findByRole("navigation", { name: "Main" });
    await settle();
    expect(screen.queryByText(SECURE_STORAGE_NOTICE_TITLE)).toBeNull();
  });

  it("comes back on the next page load when it was not closed", async () => {
    useMainWindowBackend({ get_secure_storage_status: () => ({ available: false, error: "Cannot autolaunch D-Bus" }) });
    const first = loadPage("/", "home");
    await screen.findByText(SECURE_STORAGE_NOTICE_TITLE);
    first.unmount();
    toast.dismiss(SECURE_STORAGE_NOTICE_ID);
    loadPage("/", "home");
    expect(await screen.findByText(SECURE_STORAGE_NOTICE_TITLE)).toBeInTheDocument();
  });

  it("is only logged when the call fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useMainWindowBackend({
      get_secure_storage_status: () => {
        throw "Command get_secure_storage_status not found";
      },
    });
    loadPage("/", "home");
    await vi.waitFor(() =>
      expect(log).toHaveBeenCalledWith(
        "[Layout] Failed to read secure storage status:",
        "Command get_secure_storage_status not found",
      ),
    );
    expect(screen.queryByText(SECURE_STORAGE_NOTICE_TITLE)).toBeNull();
  });
});
