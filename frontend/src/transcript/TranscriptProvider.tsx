// `TranscriptProvider`: the live transcript buffer of the main window. It collects the
// "transcript-update" lines of the recording in progress (once each, ordered), keeps the
// recording's title, copies every update into the recovery store, refills the list from
// the back end after a reload of the window's page, copies the transcript to the
// clipboard and keeps the recording page's panel scrolled to its end. It outlives page
// changes inside the window.
import {
  type MutableRefObject,
  type ReactNode,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { errorText, listen } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingStoppedPayload } from "@/bridge/records";
import { WINDOW_KEYS } from "@/config";
import { readWindow, writeWindow } from "@/lib/storage";
import { toast } from "@/notices/notices";
import { recoveryStore } from "@/recovery/recoveryStore";
import { useRecordingState } from "@/state/RecordingStateContext";
import { type TranscriptEntry, type TranscriptUpdate, entryFromHistory, entryFromUpdate, mergePending } from "./transcriptEntries";
import { copyLine } from "./transcriptText";

export const NEW_CALL_TITLE = "+ New Call";
export const FLUSH_DELAY_MS = 10;
export const FOLLOW_SCROLL_DELAY_MS = 150;
const AT_END_SLACK_PX = 10;

export interface TranscriptContextValue {
  transcripts: readonly TranscriptEntry[];
  transcriptsRef: MutableRefObject<readonly TranscriptEntry[]>;
  copyTranscript: () => Promise<void>;
  flushBuffer: () => void;
  // Attach to the scrolling element of the recording page's panel.
  transcriptContainerRef: (element: HTMLElement | null) => void;
  meetingTitle: string;
  setMeetingTitle: (title: string) => void;
  clearTranscripts: () => void;
  currentMeetingId: string | null;
  markMeetingAsSaved: () => Promise<void>;
}

const TranscriptContext = createContext<TranscriptContextValue | null>(null);

// "Meeting 2025-03-03_13-05-09" from the current UTC time.
export function fallbackMeetingTitle(now = new Date()): string {
  return `Meeting ${now.toISOString().slice(0, 19).replace("T", "_").replace(/:/g, "-")}`;
}

export function TranscriptProvider({ children }: { children: ReactNode }) {
  const { isRecording } = useRecordingState();
  const [transcripts, setTranscripts] = useState<readonly TranscriptEntry[]>([]);
  const transcriptsRef = useRef<readonly TranscriptEntry[]>([]);
  const pending = useRef(new Map<number, TranscriptEntry>());
  const flushTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const counter = useRef(0);
  const [meetingTitle, setMeetingTitle] = useState(NEW_CALL_TITLE);
  const [currentMeetingId, setCurrentMeetingId] = useState<string | null>(null);
  const meetingIdRef = useRef<string | null>(null);
  meetingIdRef.current = currentMeetingId;

  const replaceList = useCallback((next: readonly TranscriptEntry[]) => {
    transcriptsRef.current = next;
    setTranscripts(next);
  }, []);

  const flushBuffer = useCallback(() => {
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
    flushTimer.current = null;
    const taken = [...pending.current.values()];
    pending.current.clear();
    const next = mergePending(transcriptsRef.current, taken);
    if (next !== transcriptsRef.current) replaceList(next);
  }, [replaceList]);

  useEffect(() => () => {
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
  }, []);

  const onUpdate = useCallback(
    (update: TranscriptUpdate) => {
      const sequence = update.sequence_id;
      if (typeof sequence === "number" && pending.current.has(sequence)) return;
      const entry = entryFromUpdate(update, `${Date.now()}-${counter.current++}`);
      // Lines without a sequence id never reach the list; they are still kept for recovery.
      if (typeof sequence === "number") pending.current.set(sequence, entry);
      const meetingId = meetingIdRef.current;
      if (meetingId) {
        recoveryStore.saveTranscript(meetingId, update).catch((error) => console.error("[IndexedDB] Failed to save transcript:", error));
      }
      if (flushTimer.current !== null) clearTimeout(flushTimer.current);
      flushTimer.current = setTimeout(flushBuffer, FLUSH_DELAY_MS);
    },
    [flushBuffer],
  );

  const onStarted = useCallback(async () => {
    try {
      const startTime = Date.now();
      const meetingId = `meeting-${startTime}`;
      // A new recording starts its pending lines and entry ids afresh.
      pending.current.clear();
      counter.current = 0;
      setCurrentMeetingId(meetingId);
      meetingIdRef.current = meetingId;
      writeWindow(WINDOW_KEYS.currentMeetingId, meetingId);
      const named = await call("get_recording_meeting_name").catch(() => null);
      const title = named || fallbackMeetingTitle();
      await recoveryStore.saveMeetingMetadata({
        meetingId,
        title,
        startTime,
        lastUpdated: startTime,
        transcriptCount: 0,
        savedToSQLite: false,
      });
      setMeetingTitle(title);
      try {
        const folder = await call("get_meeting_folder_path");
        if (folder) {
          const record = await recoveryStore.getMeetingMetadata(meetingId);
          if (record) await recoveryStore.saveMeetingMetadata({ ...record, folderPath: folder });
        }
      } catch {
        // The folder is added again when the recording stops.
      }
    } catch (error) {
      console.error("[TranscriptProvider] Failed to set up the recovery record:", errorText(error));
    }
  }, []);

  const onStopped = useCallback(async (payload: RecordingStoppedPayload | null) => {
    const meetingId = meetingIdRef.current;
    const folder = payload?.folder_path;
    if (!meetingId || !folder) return;
    try {
      const record = await recoveryStore.getMeetingMetadata(meetingId);
      if (record) await recoveryStore.saveMeetingMetadata({ ...record, folderPath: folder });
    } catch (error) {
      console.error("[TranscriptProvider] Failed to store the meeting folder:", errorText(error));
    }
  }, []);

  // One subscription for the window's life: renewing it with each recording would leave a
  // moment in which the first lines of the new recording are not heard.
  useEffect(() => {
    let disposed = false;
    const ends: (() => void)[] = [];
    const subscribe = <T,>(event: string, handler: (payload: T) => void, onFailure?: () => void) => {
      listen<T>(event, (e) => {
        if (!disposed) handler(e.payload);
      }).then(
        (end) => (disposed ? end() : ends.push(end)),
        (error) => {
          console.error(`[TranscriptProvider] Failed to listen to "${event}":`, errorText(error));
          if (!disposed) onFailure?.();
        },
      );
    };
    subscribe<TranscriptUpdate>("transcript-update", onUpdate, () =>
      toast.error("Failed to set up transcript listener. Check console for details."),
    );
    subscribe("recording-started", () => void onStarted());
    subscribe<RecordingStoppedPayload | null>("recording-stopped", (payload) => void onStopped(payload));
    return () => {
      disposed = true;
      ends.forEach((end) => end());
    };
  }, [onUpdate, onStarted, onStopped]);

  // After a reload of the page during a recording, the list comes back from the back end.
  useEffect(() => {
    if (!isRecording || transcriptsRef.current.length > 0) return;
    let current = true;
    if (meetingIdRef.current === null) {
      const stored = readWindow(WINDOW_KEYS.currentMeetingId);
      if (stored) setCurrentMeetingId(stored);
    }
    (async () => {
      try {
        const history = await call("get_transcript_history");
        if (!current || transcriptsRef.current.length > 0) return;
        replaceList(mergePending([], (Array.isArray(history) ? history : []).map(entryFromHistory)));
        const name = await call("get_recording_meeting_name");
        if (current && name) setMeetingTitle(name);
      } catch (error) {
        console.error("[TranscriptProvider] Failed to restore the transcript:", errorText(error));
      }
    })();
    return () => {
      current = false;
    };
  }, [isRecording, replaceList]);

  // Following the end of the recording page's panel.
  const container = useRef<HTMLElement | null>(null);
  const atEnd = useRef(true);
  const [attached, setAttached] = useState<HTMLElement | null>(null);
  const transcriptContainerRef = useCallback((element: HTMLElement | null) => {
    container.current = element;
    setAttached(element);
  }, []);

  useEffect(() => {
    if (!attached) return;
    const onScroll = () => {
      atEnd.current = attached.scrollTop + attached.clientHeight >= attached.scrollHeight - AT_END_SLACK_PX;
    };
    attached.addEventListener("scroll", onScroll, { passive: true });
    return () => attached.removeEventListener("scroll", onScroll);
  }, [attached]);

  useEffect(() => {
    if (!atEnd.current) return;
    const timer = setTimeout(() => {
      const element = container.current;
      element?.scrollTo?.({ top: element.scrollHeight, behavior: "smooth" });
    }, FOLLOW_SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [transcripts]);

  const copyTranscript = useCallback(async () => {
    const text = transcriptsRef.current.map((entry) => copyLine(entry.audio_start_time, entry.text)).join("\n");
    try {
      await navigator.clipboard.writeText(text);
      toast.success("Transcript copied to clipboard");
    } catch (error) {
      console.error("[TranscriptProvider] Failed to copy the transcript:", errorText(error));
    }
  }, []);

  const clearTranscripts = useCallback(() => replaceList([]), [replaceList]);

  const markMeetingAsSaved = useCallback(async () => {
    const meetingId = meetingIdRef.current ?? readWindow(WINDOW_KEYS.currentMeetingId);
    if (!meetingId) {
      console.error("[IndexedDB] ❌ Cannot mark meeting as saved: No meeting ID available!");
      return;
    }
    try {
      await recoveryStore.markMeetingSaved(meetingId);
      setCurrentMeetingId(null);
      meetingIdRef.current = null;
      writeWindow(WINDOW_KEYS.currentMeetingId, null);
    } catch (error) {
      console.error("[IndexedDB] Failed to mark meeting as saved:", errorText(error));
    }
  }, []);

  const value = useMemo<TranscriptContextValue>(
    () => ({
      transcripts,
      transcriptsRef,
      copyTranscript,
      flushBuffer,
      transcriptContainerRef,
      meetingTitle,
      setMeetingTitle,
      clearTranscripts,
      currentMeetingId,
      markMeetingAsSaved,
    }),
    [transcripts, copyTranscript, flushBuffer, transcriptContainerRef, meetingTitle, clearTranscripts, currentMeetingId, markMeetingAsSaved],
  );
  return <TranscriptContext.Provider value={value}>{children}</TranscriptContext.Provider>;
}

export function useTranscripts(): TranscriptContextValue {
  const value = useContext(TranscriptContext);
  if (!value) throw new Error("useTranscripts must be used within a TranscriptProvider");
  return value;
}
