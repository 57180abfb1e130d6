// The stop-and-save sequence: after a recording has stopped in the back end, wait for a
// live transcript to settle, store the meeting with its lines, in the post-call mode have
// its saved audio transcribed, mark the recovery record saved and open the new meeting.
// A stop that could not save the audio stores nothing: the user is told what the meeting
// folder keeps and what was lost, and the recovery record stays for the recovery.
// At most one run exists in the window, whichever place starts it.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingStoppedPayload, SaveFailure } from "@/bridge/records";
import type { TranscriptLine } from "@/bridge/recordingRecords";
import { WINDOW_KEYS } from "@/config";
import { readWindow, writeWindow } from "@/lib/storage";
import { toast } from "@/notices/notices";
import type { CurrentMeeting } from "@/state/SidebarProvider";
import type { RecordingStatus } from "@/state/RecordingStateContext";
import type { TranscriptEntry } from "@/transcript/transcriptEntries";
import { SAVING_NOTICE_ID, unsavedAudioNotice } from "./saveFailure";
import { sleep, waitForLiveTranscription, waitForPostCallTranscription } from "./transcriptionWaits";

export const LIVE_SETTLE_MS = 4_000;
export const FLUSH_SETTLE_MS = 500;
export const OPEN_MEETING_DELAY_MS = 2_000;
export const SAVED_NOTICE_MS = 10_000;

// Writes the per-window keys of the stopped recording: each only when the payload carries
// a non-empty value for it.
export function rememberStoppedRecording(payload: RecordingStoppedPayload | null | undefined): void {
  stopsHeard += 1;
  for (const wake of stopWaiters.splice(0)) wake();
  lastSaveFailure = (payload && typeof payload === "object" && payload.save_failure) || null;
  if (!payload || typeof payload !== "object") return;
  if (payload.folder_path) writeWindow(WINDOW_KEYS.lastRecordingFolderPath, payload.folder_path);
  if (payload.meeting_name) writeWindow(WINDOW_KEYS.lastRecordingMeetingName, payload.meeting_name);
  if (payload.processing_mode) writeWindow(WINDOW_KEYS.lastRecordingProcessingMode, payload.processing_mode);
}

// "recording-stopped" events heard so far, and the runs waiting for the next one.
let stopsHeard = 0;
const stopWaiters: (() => void)[] = [];
// What the last stopped recording could not save (null: its audio was saved).
let lastSaveFailure: SaveFailure | null = null;

export function lastStopSaveFailure(): SaveFailure | null {
  return lastSaveFailure;
}

export function stopsHeardSoFar(): number {
  return stopsHeard;
}

// Resolves once a "recording-stopped" after the `heard`-th has been remembered, or after
// `limitMs`: the answer to a stop may reach the page before its event does, and the run
// must read the keys of the recording just stopped.
export function stoppedRecordingRemembered(heard: number, limitMs = 5_000): Promise<void> {
  if (stopsHeard > heard) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    stopWaiters.push(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

export interface StopAndSaveDeps {
  setStatus: (status: RecordingStatus, message?: string) => void;
  onBackendRecording: (recording: boolean) => void;
  onRecordingDisabled: (disabled: boolean) => void;
  transcriptsRef: { current: readonly TranscriptEntry[] };
  flushBuffer: () => void;
  clearTranscripts: () => void;
  meetingTitle: () => string;
  markMeetingAsSaved: () => Promise<void>;
  refetchMeetings: () => Promise<void>;
  setCurrentMeeting: (meeting: CurrentMeeting) => void;
  setIsMeetingActive: (active: boolean) => void;
  navigate: (path: string) => void;
  // Clears the progress panel when a run ends with no post-call transcription under way.
  clearProgress: () => void;
}

// The one run of the window: set while a run goes on, by whichever place started it.
let windowRunActive = false;

export function isStopAndSaveRunning(): boolean {
  return windowRunActive;
}

// The window's keys of the stopped recording, once its run has dealt with it.
function forgetStoppedRecording(): void {
  for (const key of [
    WINDOW_KEYS.lastRecordingFolderPath,
    WINDOW_KEYS.lastRecordingMeetingName,
    WINDOW_KEYS.lastRecordingProcessingMode,
    WINDOW_KEYS.currentMeetingId,
  ]) {
    writeWindow(key, null);
  }
}

function meetingPath(id: string): string {
  return `/meeting-details?id=${encodeURIComponent(id)}`;
}

function linesOf(entries: readonly TranscriptEntry[]): TranscriptLine[] {
  return entries.map((entry) => ({ ...entry }));
}

// Runs the sequence with the save flag `save`. `instanceBusy` is the guard of the place
// that runs it. Resolves when the run ends (the new meeting opens 2 s later).
export async function handleRecordingStop(
  deps: StopAndSaveDeps,
  instanceBusy: { current: boolean },
  save = true,
): Promise<void> {
  if (windowRunActive || instanceBusy.current) return;
  windowRunActive = true;
  instanceBusy.current = true;
  let transcriptionUnderWay = false;
  let keepProgress = false;
  try {
    deps.setStatus("stopping");
    deps.onBackendRecording(false);
    deps.onRecordingDisabled(true);

    const mode = readWindow(WINDOW_KEYS.lastRecordingProcessingMode) ?? "post_call";
    const postCall = mode !== "live_beta";
    let done = postCall;
    if (postCall) {
      deps.setStatus("processing", "Preparing post-call transcription...");
    } else {
      deps.setStatus("processing", "Waiting for live transcription...");
      const wait = await waitForLiveTranscription((chunks) =>
        deps.setStatus("processing", `Processing ${chunks} remaining chunks...`),
      );
      done = wait.done;
      if (wait.timedOut) console.warn("[StopAndSave] Live transcription did not settle within 60 s");
      else await sleep(LIVE_SETTLE_MS);
    }

    deps.setStatus("processing", "Flushing transcript buffer...");
    deps.flushBuffer();
    await sleep(FLUSH_SETTLE_MS);

    const failure = lastSaveFailure;
    if (!save || !done) {
      deps.setStatus("idle");
    } else if (failure) {
      // Nothing is stored: the recovery record stays unsaved, and the recording page
      // offers it with the audio the folder keeps.
      const notice = unsavedAudioNotice(failure);
      toast.error(notice.title, { description: notice.description, duration: Infinity, id: SAVING_NOTICE_ID });
      forgetStoppedRecording();
      keepProgress = true; // the panel shows the failure for a while
      deps.setStatus("idle");
    } else {
      const saved = await saveMeeting(deps, postCall);
      if (!saved.ok) {
        deps.onRecordingDisabled(false);
        return;
      }
      transcriptionUnderWay = saved.transcriptionUnderWay;
    }
    deps.setIsMeetingActive(false);
    deps.onRecordingDisabled(false);
  } catch (error) {
    const message = errorText(error) || "Unknown error";
    console.error("[StopAndSave] Stop-and-save failed:", message);
    deps.setStatus("error", message);
    deps.onRecordingDisabled(false);
  } finally {
    if (!transcriptionUnderWay && !keepProgress) deps.clearProgress();
    windowRunActive = false;
    instanceBusy.current = false;
  }
}

async function saveMeeting(deps: StopAndSaveDeps, postCall: boolean): Promise<{ ok: boolean; transcriptionUnderWay: boolean }> {
  let transcriptionUnderWay = false;
  try {
    deps.setStatus("saving", "Saving meeting to database...");
    const lines = linesOf(deps.transcriptsRef.current);
    const folder = readWindow(WINDOW_KEYS.lastRecordingFolderPath);
    const name = readWindow(WINDOW_KEYS.lastRecordingMeetingName);
    const title = name || deps.meetingTitle() || "New Meeting";
    const answer = await call("api_save_transcript", { meetingTitle: title, transcripts: lines, folderPath: folder });
    const meetingId = answer?.meeting_id;
    if (!meetingId) throw new Error("No meeting ID received from save operation");

    let segments = 0;
    if (postCall && folder) {
      deps.setStatus("processing", "Transcribing saved audio with Parakeet...");
      try {
        segments = await waitForPostCallTranscription(meetingId, folder);
      } catch (error) {
        const message = errorText(error);
        // A wait that ran out leaves the transcription running in the back end.
        transcriptionUnderWay = message.includes("timed out");
        toast.error("Recording saved, but transcription failed", { description: message, duration: SAVED_NOTICE_MS });
      }
    } else if (postCall) {
      toast.error("Recording saved, but post-call transcription could not start", {
        description: "The meeting folder path was not available.",
        duration: SAVED_NOTICE_MS,
      });
    }

    await deps.markMeetingAsSaved();
    forgetStoppedRecording();
    deps.refetchMeetings().catch(() => {});

    try {
      const meeting = await call("api_get_meeting", { meetingId });
      deps.setCurrentMeeting({ id: meetingId, title: meeting.title });
    } catch {
      deps.setCurrentMeeting({ id: meetingId, title: title });
    }

    deps.setStatus("completed");
    const count = postCall ? `${segments} transcript segments generated.` : `${lines.length} transcript segments saved.`;
    toast.success("Recording saved successfully!", {
      description: count,
      duration: SAVED_NOTICE_MS,
      action: { label: "View Meeting", onClick: () => deps.navigate(meetingPath(meetingId)) },
    });

    setTimeout(() => {
      call("open_main_window").catch((error) => console.error("[StopAndSave] Failed to show the main window:", errorText(error)));
      deps.navigate(`${meetingPath(meetingId)}&source=recording&promptSummary=1`);
      deps.clearTranscripts();
      deps.setStatus("idle");
    }, OPEN_MEETING_DELAY_MS);
    return { ok: true, transcriptionUnderWay };
  } catch (error) {
    const message = errorText(error) || "Unknown error";
    console.error("[StopAndSave] Failed to save meeting:", message);
    deps.setStatus("error", message);
    toast.error("Failed to save meeting", { description: message });
    return { ok: false, transcriptionUnderWay };
  }
}
