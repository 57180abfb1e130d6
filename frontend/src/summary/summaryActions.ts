// Save, Copy and Export of the summary panel: the clipboard text of a summary, the
// Markdown file offered for download, and the order of the stores behind Save.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { toast } from "@/notices/notices";
import type { DocumentViewHandle } from "./SummaryDocumentView";
import { type SummaryObject, legacyForStore, legacyMarkdown, summaryForm } from "./summaryForms";

const longDateTime = new Intl.DateTimeFormat("en-US", {
  month: "long",
  day: "numeric",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

export function writeLongDateTime(date: Date): string {
  return Number.isNaN(date.getTime()) ? "" : longDateTime.format(date);
}

// The Markdown of Copy: the view's, else the stored Markdown, else the sections.
export function copyMarkdown(view: DocumentViewHandle | null, summary: SummaryObject | null): string {
  let markdown = view?.markdown() ?? "";
  if (!markdown.trim() && typeof summary?.markdown === "string") markdown = summary.markdown;
  if (!markdown.trim() && summary && summaryForm(summary) === "legacy") markdown = legacyMarkdown(summary);
  return markdown;
}

export function summaryClipboardText(title: string, meetingId: string, createdAt: Date, copiedAt: Date, markdown: string): string {
  return (
    `# Meeting Summary: ${title}\n\n` +
    `**Meeting ID:** ${meetingId}\n` +
    `**Date:** ${writeLongDateTime(createdAt)}\n` +
    `**Copied on:** ${writeLongDateTime(copiedAt)}\n\n` +
    `---\n\n${markdown}`
  );
}

export async function copySummary(args: {
  view: DocumentViewHandle | null;
  summary: SummaryObject | null;
  title: string;
  meetingId: string;
  createdAt: Date;
}): Promise<void> {
  const markdown = copyMarkdown(args.view, args.summary);
  if (!markdown.trim()) {
    toast.error("No summary content available to copy");
    return;
  }
  try {
    await navigator.clipboard.writeText(summaryClipboardText(args.title, args.meetingId, args.createdAt, new Date(), markdown));
    toast.success("Summary copied to clipboard");
  } catch (failure) {
    console.error("[SummaryPanel] Copy failed:", errorText(failure));
    toast.error("Failed to copy summary");
  }
}

// Offers the Markdown as a file "<title>.md".
export function exportSummary(view: DocumentViewHandle | null, title: string): void {
  try {
    const markdown = view?.markdown() ?? "";
    if (!markdown.trim()) {
      toast.error("No summary content to export.");
      return;
    }
    const url = URL.createObjectURL(new Blob([markdown], { type: "text/markdown" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = `${title || "meeting-summary"}.md`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  } catch (failure) {
    console.error("[SummaryPanel] Export failed:", errorText(failure));
    toast.error("Failed to export summary");
  }
}

// Save: the title when changed, then the document's edits or the summary as it is.
// True when every store succeeded.
export async function saveChanges(args: {
  meetingId: string;
  title: string;
  titleChanged: boolean;
  saveTitle: () => Promise<void>;
  view: DocumentViewHandle | null;
  summary: SummaryObject | null;
}): Promise<boolean> {
  try {
    if (args.titleChanged) await args.saveTitle();
    if (args.view?.hasUnsavedEdits()) {
      if (!(await args.view.saveEdits())) return false;
    } else if (args.summary) {
      const stored = summaryForm(args.summary) === "legacy" ? legacyForStore(args.summary, args.title) : args.summary;
      await call("api_save_meeting_summary", { meetingId: args.meetingId, summary: stored });
    }
    toast.success("Changes saved successfully");
    return true;
  } catch (failure) {
    toast.error("Failed to save changes", { description: errorText(failure) });
    return false;
  }
}
