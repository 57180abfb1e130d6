// The summary side of the meeting details page: the labelled toolbar (without a summary
// or while a run goes), the run's progress, the empty state with its error box, the
// document view, and the status line under it.
import { FileText, Loader2 } from "lucide-react";
import type { Ref } from "react";
import { Button } from "@/components/ui/button";
import { SummaryDocumentView, type DocumentViewHandle } from "./SummaryDocumentView";
import { SummaryToolbar, type SummaryToolbarProps } from "./SummaryToolbar";
import type { SummaryObject } from "./summaryForms";
import type { RunStatus, SummaryProgress } from "./useSummaryRun";

export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function progressText(progress: SummaryProgress | null): string | null {
  if (!progress || !(progress.total > 1)) return null;
  return progress.step === "final" ? "Writing the final report" : `Part ${progress.index} of ${progress.total}`;
}

export interface SummaryPanelProps {
  meeting: { id: string; title: string; created_at?: string };
  hasSegments: boolean;
  summary: SummaryObject | null;
  status: RunStatus;
  running: boolean;
  error: string | null;
  progress: SummaryProgress | null;
  elapsed: number;
  theme: "light" | "dark";
  toolbar: Omit<SummaryToolbarProps, "compact" | "hasSummary" | "running">;
  // The empty state's button: the generate request without the toolbar's check.
  onGenerate: () => Promise<void>;
  onStore: (summary: { markdown: string; summary_json: unknown[] }) => Promise<void>;
  onEditedChange: (edited: boolean) => void;
  onJump: (seconds: number) => void;
  view: Ref<DocumentViewHandle>;
  generating: boolean;
}

export function SummaryPanel(props: SummaryPanelProps) {
  const { summary, running, status, error } = props;
  const fullToolbar = props.hasSegments && (!summary || running);
  const step = progressText(props.progress);
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-4" data-summary-panel="" data-status={status}>
      {fullToolbar && <SummaryToolbar compact={false} hasSummary={!!summary} running={running} {...props.toolbar} />}
      {running ? (
        <div className="flex flex-col items-center gap-3 py-16 text-center" role="status" data-summary-progress="">
          <Loader2 className="size-8 animate-spin text-accent" aria-hidden />
          <div className="font-medium">Generating AI Summary...</div>
          <div className="text-sm text-subtle tabular-nums">
            <span data-elapsed="">{elapsedText(props.elapsed)}</span>
            {step && (
              <>
                {" · "}
                <span data-progress-step="">{step}</span>
              </>
            )}
          </div>
        </div>
      ) : summary ? (
        <>
          <SummaryDocumentView
            summary={summary}
            meeting={props.meeting}
            theme={props.theme}
            onStore={props.onStore}
            onEditedChange={props.onEditedChange}
            onJump={props.onJump}
            handle={props.view}
          />
          {status === "completed" && (
            <div className="rounded-lg border border-green-600/30 bg-green-600/10 px-3 py-2 text-sm text-green-700 dark:text-green-300">
              Summary completed
            </div>
          )}
          {status === "error" && (
            <div className="rounded-lg border border-red-600/30 bg-red-600/10 px-3 py-2 text-sm text-red-700 dark:text-red-300">
              Error generating summary
            </div>
          )}
        </>
      ) : (
        <div className="flex flex-col items-center gap-3 py-16 text-center" data-summary-empty="">
          {error && (
            <div role="alert" className="w-full rounded-lg border border-red-600/30 bg-red-600/10 px-3 py-2 text-left text-sm text-red-700 dark:text-red-300">
              {error}
            </div>
          )}
          <FileText className="size-10 text-subtle" aria-hidden />
          <h2 className="text-lg font-semibold">No Summary Generated Yet</h2>
          <p className="max-w-md text-sm text-muted">
            Generate an AI-powered summary of your meeting transcript to get key points, action items, and decisions.
          </p>
          <Button disabled={running || props.generating} onClick={() => void props.onGenerate()}>
            {running || props.generating ? "Generating..." : "Generate Summary"}
          </Button>
        </div>
      )}
    </div>
  );
}
