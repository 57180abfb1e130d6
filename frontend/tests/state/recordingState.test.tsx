import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type RecordingStateValue,
  RecordingStateProvider,
  STOPPING_MESSAGE,
  useRecordingState,
} from "@/state/RecordingStateContext";
import { deferred, useFakeTransport } from "../support/fakeTransport";
import { IDLE_RECORDING_STATE } from "../support/mainWindow";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function mount() {
  const seen: { current: RecordingStateValue | null } = { current: null };
  function Probe() {
    seen.current = useRecordingState();
    return null;
  }
  render(
    <RecordingStateProvider>
      <Probe />
    </RecordingStateProvider>,
  );
  return seen;
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("recording status", () => {
  it("copies the back end's state at start", async () => {
    useFakeTransport({
      get_recording_state: () => ({ ...IDLE_RECORDING_STATE, is_recording: true, is_active: true, recording_duration: 12.5, active_duration: 10 }),
    });
    const state = mount();
    await settle();
    expect(state.current).toMatchObject({ isRecording: true, isActive: true, recordingDuration: 12.5, activeDuration: 10, status: "idle" });
  });

  type Step = { event: string; payload?: unknown } | { setStatus: string; message?: string };
  const cases: { name: string; steps: Step[]; expected: Record<string, unknown> }[] = [
    {
      name: "started",
      steps: [{ event: "recording-started", payload: { message: "" } }],
      expected: { isRecording: true, isPaused: false, isActive: true, status: "recording" },
    },
    {
      name: "started, paused",
      steps: [{ event: "recording-started" }, { event: "recording-paused" }],
      expected: { isRecording: true, isPaused: true, isActive: false, isStopping: false },
    },
    {
      name: "paused, resumed",
      steps: [{ event: "recording-started" }, { event: "recording-paused" }, { event: "recording-resumed" }],
      expected: { isPaused: false, isActive: true },
    },
    {
      name: "started, stopped",
      steps: [{ event: "recording-started" }, { event: "recording-stopped", payload: { message: "" } }],
      expected: { isRecording: false, isActive: false, recordingDuration: null, status: "stopping", statusMessage: STOPPING_MESSAGE, isStopping: true },
    },
    {
      // A stop begun anywhere: the back end still records until it is finalised.
      name: "started, first shutdown stage",
      steps: [{ event: "recording-started" }, { event: "recording-shutdown-progress", payload: { stage: "stopping_audio", progress: 20 } }],
      expected: { isRecording: true, status: "stopping", statusMessage: STOPPING_MESSAGE, isStopping: true, stopInProgress: true },
    },
    {
      name: "started, first shutdown stage, stopped",
      steps: [{ event: "recording-started" }, { event: "recording-shutdown-progress", payload: { stage: "stopping_audio" } }, { event: "recording-stopped" }],
      expected: { isRecording: false, status: "stopping", stopInProgress: false },
    },
    {
      name: "started, not stopping",
      steps: [{ event: "recording-started" }],
      expected: { stopInProgress: false },
    },
    {
      name: "saving, then a shutdown stage",
      steps: [{ setStatus: "saving", message: "Saving" }, { event: "recording-shutdown-progress", payload: { stage: "finalizing" } }],
      expected: { status: "saving", statusMessage: "Saving" },
    },
    {
      name: "processing, then stopped",
      steps: [{ setStatus: "processing", message: "Transcribing" }, { event: "recording-stopped" }],
      expected: { status: "processing", statusMessage: "Transcribing", isProcessing: true },
    },
    {
      name: "saving, then stopped",
      steps: [{ setStatus: "saving" }, { event: "recording-stopped" }],
      expected: { status: "saving", isSaving: true },
    },
    {
      name: "error, then stopped",
      steps: [{ setStatus: "error", message: "Failed" }, { event: "recording-stopped" }],
      expected: { status: "stopping", statusMessage: STOPPING_MESSAGE },
    },
  ];
  it.each(cases)("$name", async ({ steps, expected }) => {
    const fake = useFakeTransport({ get_recording_state: () => IDLE_RECORDING_STATE });
    const state = mount();
    await settle();
    for (const step of steps) {
      act(() => {
        if ("event" in step) fake.send(step.event, step.payload ?? null);
        else state.current?.setStatus(step.setStatus as never, step.message);
      });
    }
    await settle();
    expect(state.current).toMatchObject(expected);
  });

  it("polls every 500 ms while recording, copying flags and durations but not the status, until stopped", async () => {
    let n = 0;
    const fake = useFakeTransport({
      get_recording_state: () => {
        n += 1;
        return { ...IDLE_RECORDING_STATE, is_recording: n > 1, is_active: n > 1, recording_duration: n, active_duration: n - 0.5 };
      },
    });
    const state = mount();
    await settle();
    act(() => fake.send("recording-started", {}));
    await settle(500);
    expect(n).toBe(2);
    expect(state.current).toMatchObject({ recordingDuration: 2, activeDuration: 1.5, status: "recording" });
    // A second start replaces the timer rather than adding one.
    act(() => fake.send("recording-started", {}));
    await settle(1_000);
    expect(n).toBe(4);
    act(() => fake.send("recording-stopped", {}));
    await settle(2_000);
    expect(n).toBe(4);
    expect(state.current).toMatchObject({ isRecording: false, recordingDuration: null, status: "stopping" });
  });

  it("drops a poll's answer that arrives after the stop", async () => {
    const late = deferred<unknown>();
    let n = 0;
    const fake = useFakeTransport({
      get_recording_state: () => (++n === 1 ? IDLE_RECORDING_STATE : late.promise),
    });
    const state = mount();
    await settle();
    act(() => fake.send("recording-started", {}));
    await settle(500);
    act(() => fake.send("recording-stopped", {}));
    late.resolve({ ...IDLE_RECORDING_STATE, is_recording: true, is_active: true, recording_duration: 9 });
    await settle();
    expect(state.current).toMatchObject({ isRecording: false, recordingDuration: null });
  });

  it("logs a failing query and changes nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = useFakeTransport({
      get_recording_state: () => {
        throw "Recording manager unavailable";
      },
    });
    const state = mount();
    await settle();
    act(() => fake.send("recording-started", {}));
    await settle(500);
    expect(log).toHaveBeenCalledWith("[RecordingStateContext] Failed to sync with backend:", "Recording manager unavailable");
    expect(state.current).toMatchObject({ isRecording: true, isActive: true, status: "recording" });
  });
});
