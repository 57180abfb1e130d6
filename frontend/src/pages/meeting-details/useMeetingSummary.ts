// The summary side of the meeting page: its inputs (people, notes, template), its runs,
// and how a run is asked for. A run asked for from the toolbar first checks that Ollama
// answers when it is the provider; a summary changed by hand (edits not yet stored, or
// stored ones: a summary kept as blocks) is replaced only after the "Replace your edits?"
// question. The model settings dialog opens from the toolbar and when a run lacks a
// model. Leaving the page or the meeting stops its summary poll (the run goes on).
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "@/bridge/catalogue";
import { confirmDialog } from "@/confirm/confirmDialog";
import type { ModelConfig } from "@/state/modelConfig";
import type { SummaryUpdate } from "@/state/summaryPolling";
import type { DocumentViewHandle } from "@/summary/SummaryDocumentView";
import type { SummaryToolbarProps } from "@/summary/SummaryToolbar";
import { toolbarOllamaCheck } from "@/summary/modelChecks";
import { summaryForm } from "@/summary/summaryForms";
import { useSummaryContext } from "@/summary/useSummaryContext";
import { useSummaryRun } from "@/summary/useSummaryRun";
import { fetchAllSegments } from "./useMeetingTranscripts";
import { transcriptForSummary } from "./meetingFormat";

export interface MeetingSummaryInputs {
  meetingId: string | null;
  // Whether the page's content showed at the last render (the templates load from then on).
  contentShown: boolean;
  modelConfig: ModelConfig;
  // A run named the meeting.
  renamed: (title: string) => void;
  refetchMeetings: () => Promise<void>;
  startPolling: (meetingId: string, processId: unknown, onUpdate: (update: SummaryUpdate) => void) => void;
  stopPolling: (meetingId: string) => void;
}

export function useMeetingSummary(p: MeetingSummaryInputs) {
  const { meetingId, modelConfig, stopPolling } = p;
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [docEdited, setDocEdited] = useState(false);
  const view = useRef<DocumentViewHandle | null>(null);

  const context = useSummaryContext(meetingId, p.contentShown);
  const run = useSummaryRun({
    meetingId,
    fetchAllSegments: () => (meetingId ? fetchAllSegments(meetingId) : Promise.resolve([])),
    transcriptText: transcriptForSummary,
    inputs: () => ({
      provider: modelConfig.provider,
      model: modelConfig.model,
      ollamaEndpoint: modelConfig.ollamaEndpoint ?? null,
      ...(({ attendees, context: extra, templateId }) => ({ attendees, context: extra, templateId }))(context.latest()),
    }),
    beforeRun: () => {
      context.flushContext();
      context.takeSnapshot();
    },
    openModelSettings: () => setSettingsOpen(true),
    renamed: p.renamed,
    refetchMeetings: p.refetchMeetings,
    startPolling: p.startPolling,
    stopPolling,
  });

  useEffect(() => {
    if (!meetingId) return;
    return () => stopPolling(meetingId);
  }, [meetingId, stopPolling]);

  const hasSummary = run.summary !== null;
  const requestGenerate = useCallback(
    async (toolbarCheck: boolean) => {
      if (toolbarCheck && modelConfig.provider === "ollama") {
        if (!(await toolbarOllamaCheck(modelConfig.ollamaEndpoint ?? null, () => setSettingsOpen(true)))) return;
      }
      const handEdited = run.edited || docEdited || summaryForm(run.summary) === "blocks" || view.current?.hasUnsavedEdits();
      if (hasSummary && handEdited) {
        const replace = await confirmDialog({
          title: "Replace your edits?",
          description: "You changed this summary by hand. Regenerating writes a new one and your edits are lost.",
          cancelLabel: "Keep my edits",
          confirmLabel: "Regenerate",
        });
        if (!replace) return;
      }
      await run.startRun();
    },
    [modelConfig, run, docEdited, hasSummary],
  );

  // The empty state's Generate: one request at a time.
  const generateFromPanel = async () => {
    if (generating) return;
    setGenerating(true);
    try {
      await requestGenerate(false);
    } finally {
      setGenerating(false);
    }
  };

  const storeDocument = useCallback(
    async (stored: { markdown: string; summary_json: unknown[] }) => {
      if (!meetingId) return;
      await call("api_save_meeting_summary", { meetingId, summary: stored });
      run.setSummary(stored);
    },
    [meetingId, run],
  );

  const toolbar: Omit<SummaryToolbarProps, "compact" | "hasSummary" | "running"> = {
    onStop: () => void run.stop(),
    starting: run.starting,
    onGenerate: () => requestGenerate(true),
    onOpenModelSettings: () => setSettingsOpen(true),
    templates: context.templates,
    selectedTemplate: context.selectedTemplate,
    onPickTemplate: context.pickTemplate,
  };

  return {
    run,
    context,
    hasSummary,
    view,
    toolbar,
    // The document has edits the user made since it was last stored.
    docEdited,
    setDocEdited,
    // The empty state's Generate is busy (its own request, or a start of any control).
    generating: generating || run.starting,
    generateFromPanel,
    requestGenerate,
    storeDocument,
    settingsOpen,
    setSettingsOpen,
  };
}
