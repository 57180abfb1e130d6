// The recording page on a fake back end: the control bar waits for the device check, a
// start refused by the back end shows the alert its text chooses, a sidebar event during
// an automatic start starts nothing more, and a transcription error stops the bar only
// once the recording has really ended.
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { START_RECORDING_FROM_SIDEBAR_EVENT } from "@/config";
import { deferred } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const DEVICES = [
  { name: "Virtual_Microphone", device_type: "Input" },
  { name: "Virtual_Speakers", device_type: "Output" },
];

const RECORDING_ANSWERS = {
  get_audio_devices: () => DEVICES,
  is_recording: () => false,
  "plugin:store|get": () => false,
  "plugin:path|resolve_directory": () => "/data",
};

// No IndexedDB here: the recovery store's failures are only logged.
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

// The page's chunk loads on demand; on a busy machine its first load takes a while.
const PAGE_LOAD = { timeout: 20_000 };

const controls = () => document.querySelector("[data-recording-controls]");

describe("the recording page", () => {
  it("keeps the control bar hidden until the device check answers", async () => {
    const devices = deferred<unknown>();
    useMainWindowBackend({ ...RECORDING_ANSWERS, get_audio_devices: () => devices.promise });
    loadPage("/recording", "recording");
    await screen.findByText("Welcome to Velmora!", {}, PAGE_LOAD);
    expect(controls()).toBeNull();
    await act(async () => devices.resolve(DEVICES));
    await waitFor(() => expect(controls()).not.toBeNull(), PAGE_LOAD);
  });

  it("shows no bar and the microphone warning without an input device", async () => {
    useMainWindowBackend({ ...RECORDING_ANSWERS, get_audio_devices: () => [DEVICES[1]] });
    loadPage("/recording", "recording");
    await screen.findByText("Microphone Permission Required", {}, PAGE_LOAD);
    expect(screen.getByText("The microphone is not muted in your sound settings")).toBeInTheDocument();
    expect(controls()).toBeNull();
  });

  it("shows the alert chosen by a refused start's text and closes it", async () => {
    const fake = useMainWindowBackend({
      ...RECORDING_ANSWERS,
      start_recording_with_devices_and_meeting: () => {
        throw "Failed to open input device";
      },
    });
    loadPage("/recording", "recording");
    const user = userEvent.setup();
    await waitFor(() => expect(controls()).not.toBeNull(), PAGE_LOAD);
    await user.click(screen.getAllByRole("button", { name: "Start recording" }).find((b) => controls()?.contains(b)) as HTMLElement);
    await screen.findByText("Microphone Not Available");
    expect(fake.calls.find((c) => c.cmd === "start_recording_with_devices_and_meeting")?.args).toEqual({
      micDeviceName: null,
      systemDeviceName: null,
      meetingName: expect.stringMatching(/^Meeting \d\d_\d\d_\d\d_\d\d_\d\d_\d\d$/),
    });
    await user.click(screen.getByRole("button", { name: "Close alert" }));
    expect(screen.queryByText("Microphone Not Available")).toBeNull();
  });

  it("starts one recording for an automatic start, whatever the sidebar asks meanwhile", async () => {
    const start = deferred<null>();
    const fake = useMainWindowBackend({ ...RECORDING_ANSWERS, start_recording_with_devices_and_meeting: () => start.promise });
    window.sessionStorage.setItem("autoStartRecording", "true");
    loadPage("/recording", "recording");
    await waitFor(() => expect(fake.commandNames()).toContain("start_recording_with_devices_and_meeting"), PAGE_LOAD);
    expect(window.sessionStorage.getItem("autoStartRecording")).toBeNull();
    act(() => {
      window.dispatchEvent(new Event(START_RECORDING_FROM_SIDEBAR_EVENT));
    });
    await act(async () => start.resolve(null));
    act(() => {
      window.dispatchEvent(new Event(START_RECORDING_FROM_SIDEBAR_EVENT));
    });
    await act(async () => {});
    expect(fake.commandNames().filter((c) => c === "start_recording_with_devices_and_meeting")).toHaveLength(1);
  });

  it("says what a running recording does not capture, and when the device is back", async () => {
    const lost = { device_name: "Virtual_Microphone", device_type: "Microphone" };
    let capture: unknown = { capturing: true, missing_devices: [] };
    useMainWindowBackend({ ...RECORDING_ANSWERS, is_recording: () => true, get_capture_status: () => capture });
    loadPage("/recording", "recording");
    await waitFor(() => expect(controls()).not.toBeNull(), PAGE_LOAD);
    expect(document.querySelector("[data-capture-warning]")).toBeNull();

    capture = { capturing: false, missing_devices: [lost] };
    const nothing = await screen.findByText("Nothing is being captured", {}, PAGE_LOAD);
    expect(nothing.closest("[data-capture-warning]")?.textContent).toContain(
      "The microphone Virtual_Microphone is disconnected. The recording keeps running and continues with it as soon as it is back.",
    );

    // System audio goes on while the microphone is away.
    capture = { capturing: true, missing_devices: [lost] };
    await screen.findByText("Microphone disconnected", {}, PAGE_LOAD);
    expect(screen.queryByText("Virtual_Microphone is back")).toBeNull();

    capture = { capturing: true, missing_devices: [] };
    await screen.findByText("Virtual_Microphone is back", {}, PAGE_LOAD);
    expect(screen.getByText("The recording continues with it.")).toBeInTheDocument();
    expect(document.querySelector("[data-capture-warning]")).toBeNull();
  });

  it("a transcription error winds the bar up without saving only when no recording runs", async () => {
    let recording = true;
    const fake = useMainWindowBackend({ ...RECORDING_ANSWERS, is_recording: () => recording });
    loadPage("/recording", "recording");
    await waitFor(() => expect(controls()).not.toBeNull(), PAGE_LOAD);
    const statusQueries = () => fake.commandNames().filter((c) => c === "is_recording").length;
    const before = statusQueries();
    act(() => fake.send("transcription-error", { error: "chunk failed", userMessage: "Transcription failed: chunk failed", actionable: false }));
    await waitFor(() => expect(statusQueries()).toBeGreaterThan(before));
    await screen.findByText("Transcription failed: chunk failed");
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.querySelector('[data-progress="processing"]')).toBeNull();

    recording = false;
    act(() => fake.send("transcription-error", { error: "setup", userMessage: "Set up the model", actionable: true }));
    await screen.findByText("Speech Recognition Setup Required");
    await screen.findByText("Finalizing transcription...");
    expect(fake.commandNames()).not.toContain("api_save_transcript");
  });
});
