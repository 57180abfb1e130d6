// The stop-and-save sequence on a fake bridge: the live mode's waits and the lines it
// saves, the post-call transcription and the meeting opened 2 s later, a run that saves
// nothing, a failed save, the title it saves under, and one run at a time.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WINDOW_KEYS } from "@/config";
import { toast } from "@/notices/notices";
import { type StopAndSaveDeps, handleRecordingStop, rememberStoppedRecording } from "@/recording/stopAndSave";
import type { TranscriptEntry } from "@/transcript/transcriptEntries";
import { type Answerer, useFakeTransport } from "../support/fakeTransport";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const line = (n: number): TranscriptEntry => ({ id: `1-${n}`, text: `line ${n}`, timestamp: "10:00:00", sequence_id: n, audio_start_time: n });

function deps(lines: TranscriptEntry[] = [], title = "+ New Call") {
  const statuses: string[] = [];
  const d = {
    setStatus: vi.fn((status: string, message?: string) => statuses.push(message ? `${status}: ${message}` : status)),
    onBackendRecording: vi.fn(),
    onRecordingDisabled: vi.fn(),
    transcriptsRef: { current: lines },
    flushBuffer: vi.fn(),
    clearTranscripts: vi.fn(),
    meetingTitle: () => title,
    markMeetingAsSaved: vi.fn(async () => {}),
    refetchMeetings: vi.fn(async () => {}),
    setCurrentMeeting: vi.fn(),
    setIsMeetingActive: vi.fn(),
    navigate: vi.fn(),
    clearProgress: vi.fn(),
  } satisfies StopAndSaveDeps;
  return { d, statuses };
}

function backend(extra: Record<string, Answerer> = {}) {
  return useFakeTransport({
    get_transcription_status: () => ({ chunks_in_queue: 0, is_processing: false, last_activity_ms: 0 }),
    api_save_transcript: () => ({ status: "success", meeting_id: "meeting-9" }),
    api_get_meeting: () => ({ id: "meeting-9", title: "Stored title", transcripts: [] }),
    open_main_window: () => null,
    start_retranscription_command: () => null,
    ...extra,
  });
}

describe("handleRecordingStop", () => {
  it("live mode: waits 4 s after an empty queue, flushes, waits 0.5 s and saves exactly the buffer's lines", async () => {
    const fake = backend();
    const success = vi.spyOn(toast, "success");
    rememberStoppedRecording({ message: "", folder_path: "/m/folder", meeting_name: "Standup", processing_mode: "live_beta" });
    const { d, statuses } = deps([line(0), line(1), line(2)]);
    const run = handleRecordingStop(d, { current: false });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(d.flushBuffer).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(fake.commandNames()).not.toContain("api_save_transcript");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    const save = fake.calls.find((c) => c.cmd === "api_save_transcript");
    expect(save?.args).toMatchObject({ meetingTitle: "Standup", folderPath: "/m/folder" });
    expect((save?.args.transcripts as TranscriptEntry[]).map((l) => l.sequence_id)).toEqual([0, 1, 2]);
    expect(fake.commandNames()).not.toContain("start_retranscription_command");
    expect(statuses).toEqual([
      "stopping",
      "processing: Waiting for live transcription...",
      "processing: Flushing transcript buffer...",
      "saving: Saving meeting to database...",
      "completed",
    ]);
    expect(success).toHaveBeenCalledWith("Recording saved successfully!", expect.objectContaining({ description: "3 transcript segments saved." }));
    expect(d.setCurrentMeeting).toHaveBeenCalledWith({ id: "meeting-9", title: "Stored title" });
    expect(d.markMeetingAsSaved).toHaveBeenCalled();
    expect(window.sessionStorage.getItem(WINDOW_KEYS.lastRecordingFolderPath)).toBeNull();
    expect(d.onRecordingDisabled.mock.calls).toEqual([[true], [false]]);
  });

  it("post-call mode: transcribes the saved audio and opens the meeting 2 s after the notice", async () => {
    const fake = backend({
      start_retranscription_command: (args) => {
        setTimeout(() => {
          fake.send("retranscription-complete", { meeting_id: "other", segments_count: 1 });
          fake.send("retranscription-complete", { meeting_id: args.meetingId, segments_count: 42 });
        }, 100);
        return null;
      },
    });
    const success = vi.spyOn(toast, "success");
    rememberStoppedRecording({ message: "", folder_path: "/m/f", meeting_name: "Call" });
    const { d, statuses } = deps();
    const run = handleRecordingStop(d, { current: false });
    await vi.advanceTimersByTimeAsync(700);
    await run;
    expect(statuses).toContain("processing: Transcribing saved audio with Parakeet...");
    expect(success).toHaveBeenCalledWith("Recording saved successfully!", expect.objectContaining({ description: "42 transcript segments generated." }));
    expect(d.clearProgress).toHaveBeenCalled();
    expect(d.navigate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(d.navigate).toHaveBeenCalledWith("/meeting-details?id=meeting-9&source=recording&promptSummary=1");
    expect(fake.commandNames()).toContain("open_main_window");
    expect(d.clearTranscripts).toHaveBeenCalled();
    expect(statuses[statuses.length - 1]).toBe("idle");
  });

  it("with save false goes stopping, processing, idle and sends nothing to the database", async () => {
    const fake = backend();
    const { d, statuses } = deps([line(0)]);
    const run = handleRecordingStop(d, { current: false }, false);
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(statuses).toEqual(["stopping", "processing: Preparing post-call transcription...", "processing: Flushing transcript buffer...", "idle"]);
    expect(fake.commandNames()).not.toContain("api_save_transcript");
    expect(d.onRecordingDisabled).toHaveBeenLastCalledWith(false);
    expect(d.setIsMeetingActive).toHaveBeenCalledWith(false);
    expect(d.clearProgress).toHaveBeenCalled();
  });

  it("a save answered without a meeting id ends in error and keeps the recovery record and the keys", async () => {
    backend({ api_save_transcript: () => ({ status: "success" }) });
    const error = vi.spyOn(toast, "error");
    rememberStoppedRecording({ message: "", folder_path: "/m/f" });
    const { d, statuses } = deps();
    const run = handleRecordingStop(d, { current: false });
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(statuses[statuses.length - 1]).toBe("error: No meeting ID received from save operation");
    expect(error).toHaveBeenCalledWith("Failed to save meeting", { description: "No meeting ID received from save operation" });
    expect(d.markMeetingAsSaved).not.toHaveBeenCalled();
    expect(window.sessionStorage.getItem(WINDOW_KEYS.lastRecordingFolderPath)).toBe("/m/f");
    expect(d.onRecordingDisabled).toHaveBeenLastCalledWith(false);
  });

  const titles: { name: string | null; buffer: string; saved: string }[] = [
    { name: "From the back end", buffer: "Buffer title", saved: "From the back end" },
    { name: null, buffer: "Buffer title", saved: "Buffer title" },
    { name: null, buffer: "", saved: "New Meeting" },
  ];
  for (const { name, buffer, saved } of titles) {
    it(`saves under ${JSON.stringify(saved)} (name ${JSON.stringify(name)}, buffer ${JSON.stringify(buffer)})`, async () => {
      const fake = backend();
      vi.spyOn(toast, "error");
      if (name) rememberStoppedRecording({ message: "", meeting_name: name });
      const { d } = deps([], buffer);
      const run = handleRecordingStop(d, { current: false });
      await vi.advanceTimersByTimeAsync(500);
      await run;
      expect(fake.calls.find((c) => c.cmd === "api_save_transcript")?.args.meetingTitle).toBe(saved);
    });
  }

  it("ignores a second trigger while a run goes on, from the same or another place", async () => {
    const fake = backend();
    vi.spyOn(toast, "error");
    const first = deps();
    const second = deps();
    const runs = [
      handleRecordingStop(first.d, { current: false }),
      handleRecordingStop(second.d, { current: false }),
      handleRecordingStop(first.d, { current: false }),
    ];
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all(runs);
    expect(fake.commandNames().filter((c) => c === "api_save_transcript")).toHaveLength(1);
    expect(second.d.setStatus).not.toHaveBeenCalled();
  });

  it("a stop that could not save the audio stores nothing, says what the folder keeps, and leaves the recovery record", async () => {
    const fake = backend();
    const error = vi.spyOn(toast, "error");
    const success = vi.spyOn(toast, "success");
    rememberStoppedRecording({
      message: "",
      folder_path: "/m/Full",
      meeting_name: "Full",
      processing_mode: "post_call",
      save_failure: {
        checkpoints_folder: "/m/Full/.checkpoints",
        error: "Failed to finalize audio: Failed to write /m/Full/.checkpoints/audio_chunk_001.mp4: No space left on device",
        kept_checkpoints: [{ file: "audio_chunk_000.mp4", seconds: 30.0 }],
        kept_seconds: 30.0,
        unwritten_seconds: 65.2,
      },
    });
    const { d, statuses } = deps();
    const run = handleRecordingStop(d, { current: false });
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(fake.commandNames()).not.toContain("api_save_transcript");
    expect(fake.commandNames()).not.toContain("start_retranscription_command");
    expect(d.markMeetingAsSaved).not.toHaveBeenCalled();
    expect(success).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith("The recording's audio could not be saved", {
      description:
        "The meeting folder keeps 30 seconds of its audio for recovery: once there is free disk space, recover the " +
        "meeting on the recording page. 1 minute 5 seconds could not be written to disk. " +
        "(Failed to finalize audio: Failed to write audio_chunk_001.mp4: No space left on device)",
      duration: Infinity,
      id: "recording-saving",
    });
    expect(statuses[statuses.length - 1]).toBe("idle");
    expect(d.clearProgress).not.toHaveBeenCalled(); // the panel shows the failure
    expect(window.sessionStorage.getItem(WINDOW_KEYS.lastRecordingFolderPath)).toBeNull();
    expect(d.onRecordingDisabled).toHaveBeenLastCalledWith(false);

    // The next stop that saves its audio is saved as usual.
    rememberStoppedRecording({ message: "", folder_path: "/m/Next", processing_mode: "live_beta" });
    const next = deps([line(0)]);
    const again = handleRecordingStop(next.d, { current: false });
    await vi.advanceTimersByTimeAsync(5_000);
    await again;
    expect(fake.commandNames()).toContain("api_save_transcript");
  });
});
