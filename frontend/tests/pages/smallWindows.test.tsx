// The recorder widget and the two prompt windows on fake back ends, each loaded as its
// own window would load it.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { formatWidgetTime } from "@/pages/recorder-widget/widgetState";
import { type Answerer, deferred, useFakeTransport } from "../support/fakeTransport";
import { loadPage } from "../support/page";

const state = (is_recording: boolean, active_duration: number | null, is_paused = false) => ({
  is_recording,
  is_paused,
  is_active: is_recording,
  recording_duration: active_duration,
  active_duration,
});

function openWidget(answers: Record<string, Answerer>) {
  const fake = useFakeTransport(answers, "recorder-widget");
  loadPage("/recorder-widget", "recorder-widget");
  return fake;
}

const text = (attr: string) => document.querySelector(`[${attr}]`)?.textContent;

describe("the recorder widget", () => {
  it.each([
    [null, "0:00"],
    [-4, "0:00"],
    [0.9, "0:00"],
    [425, "7:05"],
    [4_990, "83:10"],
    [4_999.9, "83:19"],
  ])("writes %s s as %s", (seconds, shown) => {
    expect(formatWidgetTime(seconds)).toBe(shown);
  });

  it("opened while nothing records: Recording, 0:00, Stop disabled, transparent page", async () => {
    openWidget({ get_recording_state: () => state(false, null) });
    await screen.findByRole("button", { name: "Stop recording" });
    expect(text("data-widget-label")).toBe("Recording");
    expect(text("data-widget-time")).toBe("0:00");
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeDisabled();
    expect(document.body.style.background).toBe("transparent");
    expect(document.documentElement.style.background).toBe("transparent");
  });

  it("stops a recording, follows saving and transcription, and can stop the next one", async () => {
    let current = state(true, 65.5);
    const fake = openWidget({
      get_recording_state: () => current,
      stop_recording_and_finalize: () => {
        current = state(false, null);
        return null;
      },
      open_main_window: () => null,
      hide_recorder_widget: () => null,
    });
    await waitFor(() => expect(text("data-widget-time")).toBe("1:05"));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Stop recording" }));
    expect(fake.commandNames()).toContain("stop_recording_and_finalize");
    expect(text("data-widget-label")).toBe("Saving recording...");
    act(() => fake.send("recording-shutdown-progress", { stage: "finalizing", message: "Finalizing recording", progress: 90 }));
    expect(text("data-widget-label")).toBe("Finalizing recording");
    act(() => fake.send("recording-shutdown-progress", { stage: "complete", progress: 100 }));
    expect(text("data-widget-label")).toBe("Transcribing...");
    act(() => fake.send("retranscription-error", { meeting_id: "m" }));
    expect(text("data-widget-label")).toBe("Transcription failed");
    expect(document.querySelector("[data-widget-stage]")?.getAttribute("data-widget-stage")).toBe("error");
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop recording" })).toBeDisabled());

    current = state(true, 3, true);
    act(() => fake.send("recording-started", { message: "" }));
    await waitFor(() => expect(text("data-widget-label")).toBe("Paused"));
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Stop recording" }));
    expect(fake.commandNames().filter((c) => c === "stop_recording_and_finalize")).toHaveLength(2);
    await user.click(screen.getByRole("button", { name: "Open Velmora" }));
    await user.click(screen.getByRole("button", { name: "Close widget" }));
    expect(fake.commandNames()).toEqual(expect.arrayContaining(["open_main_window", "hide_recorder_widget"]));
    const own = new Set(["get_recording_state", "stop_recording_and_finalize", "open_main_window", "hide_recorder_widget"]);
    expect(fake.commandNames().filter((c) => !c.startsWith("plugin:event|") && !own.has(c))).toEqual([]);
  });

  it("keeps showing a stop begun anywhere while the back end still says it records, then the next recording", async () => {
    // During a stop the back end answers is_recording true, without durations, until the
    // recording is finalised.
    let current = state(true, 65.5);
    const fake = openWidget({ get_recording_state: () => current });
    await waitFor(() => expect(text("data-widget-time")).toBe("1:05"));
    const stop = screen.getByRole("button", { name: "Stop recording" });
    expect(stop).toBeEnabled();
    current = state(true, null);
    act(() => fake.send("recording-shutdown-progress", { stage: "stopping_audio", message: "Stopping audio capture...", progress: 20 }));
    expect(text("data-widget-label")).toBe("Stopping audio capture...");
    expect(stop).toBeDisabled();
    // Two refreshes later: still the stop, the time the recording reached, Stop disabled.
    await act(() => new Promise((done) => setTimeout(done, 2_200)));
    expect(fake.commandNames().filter((c) => c === "get_recording_state").length).toBeGreaterThanOrEqual(3);
    expect(text("data-widget-label")).toBe("Stopping audio capture...");
    expect(document.querySelector("[data-widget-stage]")?.getAttribute("data-widget-stage")).toBe("saving");
    expect(text("data-widget-time")).toBe("1:05");
    expect(stop).toBeDisabled();
    current = state(false, null);
    act(() => fake.send("recording-stopped", {}));
    expect(text("data-widget-label")).toBe("Saving recording...");
    current = state(true, 2);
    act(() => fake.send("recording-started", {}));
    await waitFor(() => expect(text("data-widget-label")).toBe("Recording"));
    expect(stop).toBeEnabled();
  });

  it("shows a failed stop as its label", async () => {
    openWidget({
      get_recording_state: () => state(true, 10),
      stop_recording_and_finalize: () => {
        throw "No recording in progress";
      },
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop recording" })).toBeEnabled());
    await userEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await waitFor(() => expect(text("data-widget-label")).toBe("No recording in progress"));
    expect(document.querySelector("[data-widget-stage]")?.getAttribute("data-widget-stage")).toBe("error");
  });

  it("drags the window from the pill, never from a button", async () => {
    const fake = openWidget({ get_recording_state: () => state(true, 1), "plugin:window|start_dragging": () => null });
    const stop = await screen.findByRole("button", { name: "Stop recording" });
    const drags = () => fake.commandNames().filter((c) => c === "plugin:window|start_dragging").length;
    fireEvent.mouseDown(stop, { button: 0 });
    fireEvent.mouseDown(stop.querySelector("span") ?? stop, { button: 0 });
    expect(drags()).toBe(0);
    fireEvent.mouseDown(document.querySelector("[data-widget-time]") as Element, { button: 2 });
    expect(drags()).toBe(0);
    fireEvent.mouseDown(document.querySelector("[data-widget-time]") as Element, { button: 0 });
    await waitFor(() => expect(drags()).toBe(1));
  });
});

describe("the recording prompt", () => {
  function openPrompt(status: Record<string, unknown>) {
    const fake = useFakeTransport(
      {
        get_meeting_detection_status: () => ({ last_detection: null, last_detected_apps: [], stop_prompt_reason: null, ...status }),
        dismiss_recording_prompt: () => null,
        accept_recording_prompt: () => null,
      },
      "recording-prompt",
    );
    loadPage("/recording-prompt", "recording-prompt");
    return fake;
  }

  it.each([
    ["no detection and no apps", {}, "Meeting detected", "Meeting audio detected", null],
    ["detected apps only", { last_detected_apps: ["Zoom", "Chrome"] }, "Meeting detected", "Detected Zoom, Chrome", "zoom|chrome"],
    [
      "a detection",
      { last_detection: { platform: "Teams", apps: ["teams"], reason: "Teams call running", confidence: 0.9, prompt_key: "teams" } },
      "Teams detected",
      "Teams call running",
      "teams",
    ],
  ])("with %s reads its lines and dismisses with its key", async (_name, status, platform, reason, key) => {
    const fake = openPrompt(status);
    await waitFor(() => expect(text("data-prompt-reason")).toBe(reason));
    expect(text("data-prompt-platform")).toBe(platform);
    screen.getByText("Record this meeting?");
    await userEvent.click(screen.getByRole("button", { name: "Dismiss recording prompt" }));
    expect(fake.calls.find((c) => c.cmd === "dismiss_recording_prompt")?.args).toEqual({ promptKey: key });
    expect(screen.getByRole("button", { name: "Dismiss recording prompt" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Record$/ })).toBeDisabled();
  });

  it("becomes usable again with the next detection", async () => {
    const fake = openPrompt({});
    await waitFor(() => expect(fake.calls.some((c) => c.args.event === "meeting-detected")).toBe(true));
    await userEvent.click(screen.getByRole("button", { name: /Record$/ }));
    expect(screen.getByRole("button", { name: /Record$/ })).toBeDisabled();
    act(() => fake.send("meeting-detected", { platform: "Zoom", apps: ["zoom"], reason: "Zoom meeting", confidence: 1, prompt_key: "zoom" }));
    expect(screen.getByRole("button", { name: /Record$/ })).toBeEnabled();
    expect(text("data-prompt-reason")).toBe("Zoom meeting");
    expect(fake.commandNames().filter((c) => c === "accept_recording_prompt")).toHaveLength(1);
  });
});

describe("the stop prompt", () => {
  it("shows the reason, and after Keep recording a second showing has usable buttons", async () => {
    let fail = true;
    const fake = useFakeTransport(
      {
        get_meeting_detection_status: () => ({ last_detection: null, last_detected_apps: [], stop_prompt_reason: "Meeting audio ended" }),
        dismiss_stop_recording_prompt: () => null,
        confirm_stop_recording_prompt: () => {
          if (fail) throw "not recording";
          return null;
        },
      },
      "stop-recording-prompt",
    );
    loadPage("/stop-recording-prompt", "stop-recording-prompt");
    await waitFor(() => expect(text("data-prompt-reason")).toBe("Meeting audio ended"));
    screen.getByText("Still recording");
    screen.getByText("Stop the recording?");
    await waitFor(() => expect(fake.calls.some((c) => c.args.event === "stop-recording-prompt-updated")).toBe(true));
    await userEvent.click(screen.getByRole("button", { name: "Keep recording" }));
    expect(screen.getByRole("button", { name: "Keep recording" })).toBeDisabled();
    act(() => fake.send("stop-recording-prompt-updated", { reason: "Recording for 120 minutes", recording_minutes: 120 }));
    expect(text("data-prompt-reason")).toBe("Recording for 120 minutes");
    expect(screen.getByRole("button", { name: "Keep recording" })).toBeEnabled();
    await userEvent.click(screen.getByRole("button", { name: /Stop$/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Stop$/ })).toBeEnabled());
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: /Stop$/ }));
    expect(screen.getByRole("button", { name: /Stop$/ })).toBeDisabled();
  });

  it("reads the fallback line without a reason", async () => {
    useFakeTransport({ get_meeting_detection_status: () => ({ last_detection: null, last_detected_apps: [], stop_prompt_reason: null }) }, "stop-recording-prompt");
    loadPage("/stop-recording-prompt", "stop-recording-prompt");
    await screen.findByText("Meeting audio is no longer detected");
  });
});

describe("the prompts while their status is on its way", () => {
  const noStatus = { last_detection: null, last_detected_apps: [], stop_prompt_reason: null };
  const teams = { platform: "Teams", apps: ["teams"], reason: "Teams call running", confidence: 0.9, prompt_key: "teams" };
  const zoom = { platform: "Zoom", apps: ["zoom"], reason: "Zoom meeting", confidence: 1, prompt_key: "zoom" };
  const prompts = [
    ["/recording-prompt", "meeting-detected", { ...noStatus, last_detection: teams }, "Teams call running", zoom, "Zoom meeting"],
    [
      "/stop-recording-prompt",
      "stop-recording-prompt-updated",
      { ...noStatus, stop_prompt_reason: "Meeting audio ended" },
      "Meeting audio ended",
      { reason: "Recording for 120 minutes", recording_minutes: 120 },
      "Recording for 120 minutes",
    ],
  ] as const;

  function open(path: string) {
    const status = deferred<unknown>();
    const window = path.slice(1);
    const fake = useFakeTransport({ get_meeting_detection_status: () => status.promise }, window);
    loadPage(path, window as "recording-prompt" | "stop-recording-prompt");
    return { fake, status };
  }
  // Lets every step the page takes on an answer run: the fake back end answers without
  // any input or output, so all of them are done before the next task.
  const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

  it.each(prompts)("%s subscribes before it asks, and keeps an event that came before the status", async (path, event, status, _statusReason, payload, eventReason) => {
    const { fake, status: answer } = open(path);
    await waitFor(() => expect(fake.commandNames()).toContain("get_meeting_detection_status"));
    const names = fake.calls.map((c) => (c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd));
    expect(names.slice(0, names.indexOf("get_meeting_detection_status"))).toContain(`listen ${event}`);
    act(() => fake.send(event, payload));
    expect(text("data-prompt-reason")).toBe(eventReason);
    answer.resolve(status);
    await settle();
    expect(text("data-prompt-reason")).toBe(eventReason);
  });
});
