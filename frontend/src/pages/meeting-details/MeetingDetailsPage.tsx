// A stored meeting: header, summary panel and transcript panel. It loads the metadata,
// the first page of segments and the stored summary side by side, then the audio path,
// the summary context and the templates.
import { Loader2, MessageSquareText } from "lucide-react";
import { motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useSearchParams } from "wouter";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Button } from "@/components/ui/button";
import { confirmDialog } from "@/confirm/confirmDialog";
import { parseTimestamp } from "@/lib/dates";
import { toast } from "@/notices/notices";
import { useConfig } from "@/state/ConfigContext";
import { useSidebar } from "@/state/SidebarProvider";
import { ModelSettingsDialog } from "@/summary/ModelSettingsDialog";
import { PostCallContextDialog } from "@/summary/PostCallContextDialog";
import { SummaryContextComposer } from "@/summary/SummaryContextComposer";
import { SummaryPanel } from "@/summary/SummaryPanel";
import { SummaryToolbar } from "@/summary/SummaryToolbar";
import { copySummary, exportSummary, saveChanges } from "@/summary/summaryActions";
import { attendeeNames, topicChips } from "@/summary/summaryForms";
import { useAutoSummary } from "@/summary/useAutoSummary";
import { useTheme } from "@/theme/useTheme";
import { MeetingHeader } from "./MeetingHeader";
import { RetranscribeDialog } from "./RetranscribeDialog";
import { TranscriptPanel } from "./TranscriptPanel";
import { formatDuration, headerDate, meetingDurationSeconds, transcriptForCopy } from "./meetingFormat";
import { useAudioPlayer } from "./useAudioPlayer";
import { useMeetingSummary } from "./useMeetingSummary";
import { fetchAllSegments, useMeetingTranscripts } from "./useMeetingTranscripts";
import { useTranscriptJumps } from "./useTranscriptJumps";

export const INTRO_CALL_ID = "intro-call";

function ErrorScreen({ text }: { text: string }) {
  const [, navigate] = useLocation();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4" data-meeting-error="">
      <h1 className="text-base font-normal text-red-600 dark:text-red-400">{text}</h1>
      <Button variant="outline" onClick={() => navigate("/")}>
        Go Back
      </Button>
    </div>
  );
}

export default function MeetingDetailsPage() {
  const [params] = useSearchParams();
  const rawId = params.get("id");
  const meetingId = rawId && rawId !== INTRO_CALL_ID ? rawId : null;
  const fromRecording = params.get("source") === "recording" && params.get("promptSummary") === "1";
  const [, navigate] = useLocation();
  const sidebar = useSidebar();
  const config = useConfig();
  const { resolvedTheme } = useTheme();

  const transcripts = useMeetingTranscripts(meetingId);
  const { metadata, segments } = transcripts;
  const [title, setTitle] = useState("");
  const [titleChanged, setTitleChanged] = useState(false);
  const [audioPath, setAudioPath] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [retranscribeOpen, setRetranscribeOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const deleting = useRef(false);

  useEffect(() => {
    setTitle(metadata?.title ?? "");
    setTitleChanged(false);
  }, [metadata]);

  // The shared current meeting follows the record.
  const { setCurrentMeeting, setMeetings, refetchMeetings, stopSummaryPolling, startSummaryPolling } = sidebar;
  useEffect(() => {
    if (metadata) setCurrentMeeting({ id: metadata.id, title: metadata.title });
  }, [metadata, setCurrentMeeting]);

  const renamed = useCallback(
    (next: string) => {
      setTitle(next);
      setTitleChanged(false);
      if (!meetingId) return;
      setMeetings((list) => list.map((m) => (m.id === meetingId ? { ...m, title: next } : m)));
      setCurrentMeeting({ id: meetingId, title: next });
    },
    [meetingId, setMeetings, setCurrentMeeting],
  );

  // Whether the content shows, as of the last render (the templates load from then on).
  const [shownFlag, setShownFlag] = useState(false);
  const summary = useMeetingSummary({
    meetingId,
    contentShown: shownFlag,
    modelConfig: config.modelConfig,
    renamed,
    refetchMeetings,
    startPolling: startSummaryPolling,
    stopPolling: stopSummaryPolling,
  });
  const { run, context, view, hasSummary, toolbar } = summary;

  const loading = !!meetingId && (!run.summaryLoaded || transcripts.initialLoading || !metadata);
  const contentShown = !!meetingId && !loading && !transcripts.error;
  useEffect(() => setShownFlag(contentShown), [contentShown]);

  const player = useAudioPlayer(audioPath);
  const jumps = useTranscriptJumps(segments, player);

  // The audio path once the content shows; a late answer for another meeting is dropped.
  const { clearActive } = jumps;
  useEffect(() => {
    setAudioPath(null);
    clearActive();
    setSearch("");
    if (!contentShown || !meetingId) return;
    let current = true;
    call("api_get_meeting_audio_path", { meetingId }).then(
      (path) => current && setAudioPath(typeof path === "string" && path ? path : null),
      (failure) => console.error("[MeetingDetails] No audio path:", errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [contentShown, meetingId, clearActive]);

  const auto = useAutoSummary({
    meetingId,
    fromRecording,
    enabled: config.isAutoSummary,
    loaded: contentShown,
    hasSegments: segments.length > 0,
    hasSummary,
    contentShown,
    setModelConfig: (next) => config.setModelConfig(next),
  });

  const deleteMeeting = async () => {
    if (deleting.current || !meetingId) return;
    deleting.current = true;
    try {
      const confirmed = await confirmDialog({
        title: "Delete this meeting?",
        description: "This action cannot be undone.",
        confirmLabel: "Delete",
        destructive: true,
      });
      if (!confirmed) return;
      try {
        await call("api_delete_meeting", { meetingId });
        toast.success("Meeting deleted");
        setMeetings((list) => list.filter((m) => m.id !== meetingId));
        navigate("/");
      } catch (failure) {
        toast.error(typeof failure === "string" ? failure : "Failed to delete meeting");
      }
    } finally {
      deleting.current = false;
    }
  };

  const copyTranscript = async () => {
    if (!meetingId) return;
    let all: typeof segments = [];
    try {
      all = await fetchAllSegments(meetingId);
    } catch {
      toast.error("Failed to fetch transcripts for copying");
    }
    if (all.length === 0) {
      toast.error("No transcripts available to copy");
      return;
    }
    const created = metadata ? new Date(parseTimestamp(metadata.created_at)) : null;
    try {
      await navigator.clipboard.writeText(transcriptForCopy(meetingId, title, created, all));
      toast.success("Transcript copied to clipboard");
    } catch (failure) {
      console.error("[MeetingDetails] Copy failed:", errorText(failure));
      toast.error("Failed to copy transcript");
    }
  };

  const openFolder = async () => {
    if (!meetingId) return;
    try {
      await call("open_meeting_folder", { meetingId });
    } catch (failure) {
      toast.error(errorText(failure) || "Failed to open recording folder");
    }
  };

  const saveTitle = async () => {
    if (!meetingId) return;
    await call("api_save_meeting_title", { meetingId, title });
    renamed(title);
  };

  const save = async () => {
    if (!meetingId) return;
    setSaving(true);
    try {
      await saveChanges({ meetingId, title, titleChanged, saveTitle, view: view.current, summary: run.summary });
    } finally {
      setSaving(false);
    }
  };

  // Stored segments carry no confidence, so no dot is drawn.
  const viewRows = useMemo(
    () => segments.map((s) => ({ id: s.id, timestamp: Number(s.audio_start_time ?? 0), endTime: s.audio_end_time, text: s.text })),
    [segments],
  );
  const meeting = useMemo(
    () => ({ id: meetingId ?? "", title, created_at: metadata?.created_at }),
    [meetingId, title, metadata?.created_at],
  );

  if (!meetingId) return <ErrorScreen text="No meeting selected" />;
  if (transcripts.error) return <ErrorScreen text={transcripts.error} />;
  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" data-meeting-loading="">
        <Loader2 className="size-8 animate-spin text-subtle" aria-label="Loading meeting" />
      </div>
    );
  }

  const unsaved = titleChanged || summary.docEdited;
  const compactControls =
    hasSummary && !run.running && segments.length > 0 ? (
      <>
        <SummaryToolbar compact hasSummary running={false} {...toolbar} />
        <Button size="sm" variant={unsaved ? "default" : "outline"} title={saving ? "Saving" : "Save Changes"} disabled={saving} onClick={() => void save()}>
          {saving ? (
            <>
              <Loader2 className="animate-spin" /> Saving...
            </>
          ) : (
            "Save"
          )}
        </Button>
        <Button
          size="sm"
          variant="outline"
          title="Copy Summary"
          disabled={!hasSummary}
          onClick={() =>
            void copySummary({
              view: view.current,
              summary: run.summary,
              title,
              meetingId,
              createdAt: new Date(parseTimestamp(metadata?.created_at)),
            })
          }
        >
          Copy
        </Button>
      </>
    ) : null;

  return (
    <motion.div
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3 }}
      className="flex h-full min-h-0"
      data-meeting-details={meetingId}
    >
      <div className="flex min-w-0 flex-1 flex-col gap-6 overflow-y-auto px-10 py-8">
        <MeetingHeader
          date={headerDate(metadata?.created_at, parseTimestamp)}
          title={title}
          onTitleChange={(next) => {
            setTitle(next);
            setTitleChanged(true);
          }}
          duration={formatDuration(transcripts.durationSeconds ?? meetingDurationSeconds(segments))}
          attendees={attendeeNames(run.summary)}
          topics={topicChips(run.summary)}
          controls={compactControls}
          canExport={hasSummary}
          onExport={() => exportSummary(view.current, title)}
          onDelete={() => void deleteMeeting()}
        />
        <SummaryPanel
          meeting={meeting}
          hasSegments={segments.length > 0}
          summary={run.summary}
          status={run.status}
          running={run.running}
          error={run.error}
          progress={run.progress}
          elapsed={run.elapsed}
          theme={resolvedTheme}
          toolbar={toolbar}
          generating={summary.generating}
          onGenerate={summary.generateFromPanel}
          onStore={summary.storeDocument}
          onEditedChange={summary.setDocEdited}
          onJump={jumps.jumpTo}
          view={view}
        />
      </div>
      {jumps.panelShown ? (
        <TranscriptPanel
          totalCount={transcripts.totalCount}
          onCopy={() => void copyTranscript()}
          onOpenFolder={() => void openFolder()}
          onRetranscribe={config.betaFeatures.importAndRetranscribe && metadata?.folder_path ? () => setRetranscribeOpen(true) : null}
          onClose={() => jumps.setPanelShown(false)}
          search={search}
          onSearch={setSearch}
          player={player.ready ? player : null}
          list={{
            segments: viewRows,
            hasMore: transcripts.hasMore,
            isLoadingMore: transcripts.loadingMore,
            totalCount: transcripts.totalCount,
            loadedCount: segments.length,
            onLoadMore: () => void transcripts.loadMore(),
            searchQuery: search,
            activeSegmentId: jumps.activeSegment,
            onSeek: (time) => {
              if (!player.ready) return;
              player.seek(time, true);
            },
          }}
          composer={
            <SummaryContextComposer
              attendees={context.attendees}
              context={context.context}
              onAttendees={context.setAttendees}
              onContext={context.setContext}
              hasSummary={hasSummary}
              running={run.running || run.starting}
              changedSinceLastUse={context.changedSinceLastUse}
              onSend={() => void summary.requestGenerate(false)}
            />
          }
        />
      ) : (
        <button
          type="button"
          aria-label="Show transcript"
          title="Show transcript"
          onClick={() => jumps.setPanelShown(true)}
          className="fixed right-6 bottom-6 inline-flex size-12 items-center justify-center rounded-full bg-accent text-accent-foreground shadow-lg"
        >
          <MessageSquareText className="size-5" />
        </button>
      )}
      <ModelSettingsDialog open={summary.settingsOpen} onOpenChange={summary.setSettingsOpen} />
      <RetranscribeDialog
        open={retranscribeOpen}
        onClose={() => setRetranscribeOpen(false)}
        meetingId={meetingId}
        folderPath={metadata?.folder_path ?? null}
        onComplete={() => void transcripts.reload()}
      />
      <PostCallContextDialog
        open={auto.open}
        onClose={auto.close}
        onSkip={() => run.startRun()}
        onGenerate={async (attendees, extra) => {
          context.setAttendees(attendees);
          context.setContext(extra);
          await run.startRun();
        }}
      />
    </motion.div>
  );
}
