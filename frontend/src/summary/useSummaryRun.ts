// The summary of the meeting shown and its runs: loading the stored summary, starting a
// run (after its model checks), following it through the window's summary polls and the
// "summary-progress" events, stopping it, and what each outcome leaves on screen. A
// failed or stopped regeneration never loses the previous summary: the back end has
// restored it, and it is read back.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { SummaryAnswer, TranscriptLine } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { toast } from "@/notices/notices";
import type { SummaryUpdate } from "@/state/summaryPolling";
import { runBuiltinCheck, runOllamaCheck } from "./modelChecks";
import { type SummaryObject, normalizeLegacySummary, summaryFromAnswer } from "./summaryForms";

export type RunStatus = "idle" | "processing" | "regenerating" | "completed" | "error";

export interface SummaryProgress {
  meeting_id: string;
  step: string;
  index: number;
  total: number;
}

export interface RunInputs {
  provider: string;
  model: string;
  ollamaEndpoint: string | null;
  attendees: string;
  context: string;
  templateId: string;
}

export interface SummaryRunDeps {
  meetingId: string | null;
  // All segments of the meeting (one request).
  fetchAllSegments: () => Promise<TranscriptLine[]>;
  transcriptText: (segments: TranscriptLine[]) => string;
  inputs: () => RunInputs;
  beforeRun: () => void; // store the context at once, take the snapshot
  openModelSettings: () => void;
  renamed: (title: string) => void; // a run named the meeting
  refetchMeetings: () => Promise<void>;
  startPolling: (meetingId: string, processId: unknown, onUpdate: (update: SummaryUpdate) => void) => void;
  stopPolling: (meetingId: string) => void;
}

const isRunning = (status: RunStatus) => status === "processing" || status === "regenerating";

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "Unknown error");

export function useSummaryRun(deps: SummaryRunDeps) {
  const { meetingId } = deps;
  const [summary, setSummary] = useState<SummaryObject | null>(null);
  const [summaryLoaded, setSummaryLoaded] = useState(false);
  const [status, setStatus] = useState<RunStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [edited, setEdited] = useState(false);
  const [progress, setProgress] = useState<SummaryProgress | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const latestDeps = useRef(deps);
  latestDeps.current = deps;
  const statusRef = useRef(status);
  statusRef.current = status;
  const summaryRef = useRef(summary);
  summaryRef.current = summary;
  const meetingRef = useRef(meetingId);
  meetingRef.current = meetingId;
  // A start in progress (its checks and its request): a second one is not begun, and
  // the page keeps its Generate controls disabled meanwhile.
  const startingRef = useRef(false);
  const [starting, setStarting] = useState(false);

  const setRunStatus = useCallback((next: RunStatus) => {
    if (isRunning(next) !== isRunning(statusRef.current)) {
      setProgress(null);
      setElapsed(0);
      setStartedAt(isRunning(next) ? Date.now() : null);
    }
    statusRef.current = next;
    setStatus(next);
  }, []);

  // A new meeting: everything reset, its stored summary read.
  useEffect(() => {
    setSummary(null);
    setSummaryLoaded(false);
    setError(null);
    setEdited(false);
    setProgress(null);
    setStartedAt(null);
    setElapsed(0);
    statusRef.current = "idle";
    setStatus("idle");
    if (!meetingId) return;
    let current = true;
    call("api_get_summary", { meetingId })
      .then(
        (answer) => current && setSummary(summaryFromAnswer(answer)),
        (failure) => console.error("[SummaryPanel] Failed to load summary:", errorText(failure)),
      )
      .finally(() => current && setSummaryLoaded(true));
    return () => {
      current = false;
    };
  }, [meetingId]);

  useEffect(() => {
    if (startedAt === null) return;
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - startedAt) / 1000)), 1_000);
    return () => clearInterval(timer);
  }, [startedAt]);

  useBridgeEvent<SummaryProgress>("summary-progress", ({ payload }) => {
    if (!payload || payload.meeting_id !== meetingRef.current || !isRunning(statusRef.current)) return;
    setProgress(payload);
  });

  // The stored summary read again (after a stop, cancellation or failure): shown when
  // there is one.
  const reread = useCallback(async (id: string): Promise<SummaryObject | null> => {
    try {
      return summaryFromAnswer(await call("api_get_summary", { meetingId: id }));
    } catch {
      return null;
    }
  }, []);

  const onUpdate = useCallback(
    (id: string, regenerating: boolean) => {
      let answers = 0;
      return async (update: SummaryUpdate) => {
      answers += 1;
      if (id !== meetingRef.current) return;
      const answer = update as SummaryAnswer;
      const data = answer.data;
      const laterIdle = answer.status === "idle" && answers > 1;
      if (answer.status === "cancelled" || (answer.status === "completed" && data == null) || laterIdle) {
        // An answer that ends the poll without a result: whatever is stored now is shown.
        const stored = await reread(id);
        if (id !== meetingRef.current) return;
        if (stored) setSummary(stored);
        setRunStatus(stored ? "completed" : "idle");
        setError(null);
        return;
      }
      if (answer.status === "error" || answer.status === "failed") {
        const reason = answer.error || (regenerating ? "Summary regeneration failed" : "Summary generation failed");
        if (regenerating) {
          const stored = await reread(id);
          if (id !== meetingRef.current) return;
          if (stored) {
            setSummary(stored);
            setRunStatus("completed");
            setError(null);
            toast.error("Failed to regenerate summary", { description: `${reason}. Your previous summary has been restored.` });
            return;
          }
        }
        setError(reason);
        setRunStatus("error");
        toast.error(regenerating ? "Failed to regenerate summary" : "Failed to generate summary", {
          description: reason.includes("Connection refused")
            ? "Could not connect to LLM service. Please ensure Ollama or your configured LLM provider is running."
            : reason,
        });
        if (/model is required/.test(reason) || reason.includes('"model":"required"') || (/model/i.test(reason) && /required/i.test(reason))) {
          latestDeps.current.openModelSettings();
        }
        return;
      }
      if (answer.status !== "completed") return;
      const result = (typeof data === "string" ? safeParse(data) : data) as Record<string, unknown> | null;
      if (!result || typeof result !== "object") return;
      const name = (typeof result.MeetingName === "string" && result.MeetingName) || answer.meetingName || "";
      if (name) latestDeps.current.renamed(name);
      let next: SummaryObject;
      if (typeof result.markdown === "string") {
        next = { markdown: result.markdown };
      } else {
        const legacy = normalizeLegacySummary(result);
        const empty = legacy._section_order.every((key) => ((legacy[key] as { blocks?: unknown[] }).blocks ?? []).length === 0);
        if (empty) {
          setError("Summary generation completed but returned empty content.");
          setRunStatus("error");
          return;
        }
        next = legacy as SummaryObject;
      }
      setSummary(next);
      setRunStatus("completed");
      toast.success("Summary generated successfully!", { description: "Your meeting summary is ready", duration: 4_000 });
      if (name) void latestDeps.current.refetchMeetings();
      };
    },
    [reread, setRunStatus],
  );

  // Starts a run at once (the post-call dialog and "Regenerate" of the edits question).
  // Ignored while another start is in progress or a run is going.
  const startRun = useCallback(async () => {
    if (!meetingRef.current || startingRef.current || isRunning(statusRef.current)) return;
    startingRef.current = true;
    setStarting(true);
    try {
      await beginRun();
    } finally {
      startingRef.current = false;
      setStarting(false);
    }

    async function beginRun() {
      const d = latestDeps.current;
      const id = meetingRef.current;
      if (!id) return;
      setEdited(false);
      d.beforeRun();
      setError(null);
      let segments: TranscriptLine[] = [];
      try {
        segments = await d.fetchAllSegments();
      } catch {
        toast.error("Failed to fetch transcripts for summary generation");
      }
      if (segments.length === 0) {
        setError("No transcripts available for summary");
        toast.error("No transcripts available for summary");
        return;
      }
      const inputs = d.inputs();
      if (inputs.provider === "ollama") {
        const failure = await runOllamaCheck(inputs.ollamaEndpoint);
        if (failure) {
          setError(failure.error);
          if (failure.openSettings) d.openModelSettings();
          return;
        }
      }
      if (inputs.provider === "builtin-ai") {
        const failure = await runBuiltinCheck(inputs.model);
        if (failure) {
          if (failure.error) setError(failure.error);
          if (failure.openSettings) d.openModelSettings();
          return;
        }
      }
      if (id !== meetingRef.current) return;
      const regenerating = summaryRef.current !== null;
      setRunStatus(regenerating ? "regenerating" : "processing");
      setError(null);
      try {
        const text = d.transcriptText(segments);
        if (!text.trim()) throw new Error("No transcript text available. Please add some text first.");
        toast.info(regenerating ? "Regenerating summary..." : "Generating summary...", {
          description: `Using ${inputs.provider}/${inputs.model}`,
          duration: 3_000,
        });
        const answer = await call("api_process_transcript", {
          text,
          model: inputs.provider,
          modelName: inputs.model,
          meetingId: id,
          chunkSize: 40_000,
          overlap: 1_000,
          attendees: inputs.attendees,
          extraContext: inputs.context,
          templateId: inputs.templateId,
        });
        d.startPolling(id, (answer as { process_id?: unknown } | null)?.process_id, onUpdate(id, regenerating));
      } catch (failure) {
        // The back end's own text, such as a refused second run of the meeting.
        const message = messageOf(failure);
        setError(message);
        setRunStatus("error");
        toast.error(regenerating ? "Failed to regenerate summary" : "Failed to generate summary", { description: message });
      }
    }
  }, [onUpdate, setRunStatus]);

  const stop = useCallback(async () => {
    const id = meetingRef.current;
    if (!id) return;
    try {
      await call("api_cancel_summary", { meetingId: id });
    } catch (failure) {
      console.error("[SummaryPanel] Failed to cancel summary:", messageOf(failure));
    }
    latestDeps.current.stopPolling(id);
    setRunStatus("idle");
    setError(null);
    toast.info("Summary generation stopped", { description: "You can generate a new summary anytime", duration: 3_000 });
  }, [setRunStatus]);

  return {
    summary,
    setSummary,
    summaryLoaded,
    status,
    running: isRunning(status),
    starting,
    error,
    edited,
    setEdited,
    progress,
    elapsed,
    startRun,
    stop,
  };
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
