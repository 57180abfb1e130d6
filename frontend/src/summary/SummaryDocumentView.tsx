// A meeting's stored summary drawn in its form: Markdown and block documents in the block
// editor (edited, saved on request, given back as Markdown), the older sectioned form as
// a read-only page. Clicks on time marks become jumps into the transcript.
import { Loader2 } from "lucide-react";
import { type Ref, Suspense, lazy, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { toast } from "@/notices/notices";
import type { BlockEditorHandle } from "./BlockEditor";
import { LegacySummaryView } from "./LegacySummaryView";
import { type LegacySummary, type SummaryObject, summaryForm } from "./summaryForms";

const BlockEditor = lazy(() => import("./BlockEditor"));

export interface DocumentViewHandle {
  // Stores the edits, when there are any; false when the store failed.
  saveEdits: () => Promise<boolean>;
  markdown: () => string;
  hasUnsavedEdits: () => boolean;
}

export interface SummaryDocumentViewProps {
  summary: SummaryObject | null;
  meeting: { id: string; title: string; created_at?: string };
  theme: "light" | "dark";
  onStore?: (summary: { markdown: string; summary_json: unknown[] }) => Promise<void>;
  onEditedChange: (edited: boolean) => void;
  onJump: (seconds: number) => void;
  handle: Ref<DocumentViewHandle>;
}

export function SummaryDocumentView({ summary, meeting, theme, onStore, onEditedChange, onJump, handle }: SummaryDocumentViewProps) {
  const form = summaryForm(summary);
  const editor = useRef<BlockEditorHandle | null>(null);
  const editedBlocks = useRef<unknown[] | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const unsavedRef = useRef(false);
  const report = useRef(onEditedChange);
  report.current = onEditedChange;
  // Each new summary content gets a fresh editor, loaded from it; the same content set
  // again (a reread, a store of what is shown) keeps the editor and the user's typing.
  const content = useMemo(() => JSON.stringify(summary ?? null), [summary]);
  const version = useRef({ content, count: 0 });
  if (version.current.content !== content) version.current = { content, count: version.current.count + 1 };

  // The editor (by its key) whose content is loaded.
  const [readyKey, setReadyKey] = useState<string | null>(null);

  const mark = useCallback((value: boolean) => {
    unsavedRef.current = value;
    setUnsaved(value);
    report.current(value);
  }, []);

  // Another summary: its own content, no edits.
  useEffect(() => {
    editedBlocks.current = null;
    if (unsavedRef.current) mark(false);
  }, [content, mark]);

  useImperativeHandle(
    handle,
    () => ({
      hasUnsavedEdits: () => unsavedRef.current,
      markdown: () => {
        try {
          if (form === "markdown") return editor.current?.toMarkdown() ?? "";
          if (form === "blocks") {
            if (editedBlocks.current && editor.current) return editor.current.toMarkdown(editedBlocks.current);
            return typeof summary?.markdown === "string" ? summary.markdown : "";
          }
        } catch (failure) {
          console.error("[SummaryDocumentView] Markdown conversion failed:", errorText(failure));
        }
        return "";
      },
      saveEdits: async () => {
        if (!unsavedRef.current || !onStore || !editedBlocks.current || !editor.current) return true;
        const blocks = editedBlocks.current;
        try {
          await onStore({ markdown: editor.current.toMarkdown(blocks), summary_json: blocks });
          mark(false);
          return true;
        } catch (failure) {
          console.error("[SummaryDocumentView] Save failed:", errorText(failure));
          toast.error("Failed to save changes. Please try again.");
          return false;
        }
      },
    }),
    [form, summary, onStore, mark],
  );

  if (form === "none" || !summary) return null;
  if (form === "legacy") return <LegacySummaryView summary={summary as LegacySummary} meetingId={meeting.id} onJump={onJump} />;
  // Until the editor's code has arrived and the content is in it, the page's loading
  // indicator shows in place of a blank page; the editor fills in hidden below it.
  const key = `${form}-${version.current.count}`;
  const ready = readyKey === key;
  return (
    <div data-summary-form={form} data-unsaved={unsaved || undefined} className="relative -mx-10">
      {!ready && <SummaryLoading />}
      <Suspense fallback={null}>
        <BlockEditor
          key={key}
          hidden={!ready}
          onReady={() => setReadyKey(key)}
          handle={editor}
          theme={theme}
          markdown={form === "markdown" ? (summary.markdown as string) : undefined}
          blocks={form === "blocks" ? (summary.summary_json as unknown[]) : undefined}
          onJump={onJump}
          onEdit={(blocks) => {
            editedBlocks.current = blocks;
            if (!unsavedRef.current) mark(true);
          }}
        />
      </Suspense>
    </div>
  );
}

function SummaryLoading() {
  return (
    <div className="flex items-center justify-center py-16" data-summary-loading="">
      <Loader2 className="size-8 animate-spin text-subtle" aria-label="Loading summary" />
    </div>
  );
}
