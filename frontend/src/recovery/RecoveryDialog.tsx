// The dialog that offers interrupted meetings: the list on the left, a preview of the
// selected one on the right, and Cancel, Delete and Recover.
import { AlertTriangle, CheckCircle2, Clock, FileText, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import type { MeetingRecord, TranscriptRecord } from "./recoveryStore";
import { PREVIEW_LINES, moreTranscriptsText, previewTime, recoveryHeader, timeAgo, transcriptCountText } from "./recoveryText";

export interface RecoveryDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  recoverableMeetings: MeetingRecord[];
  onRecover: (meetingId: string) => Promise<void>;
  // Resolves to true once the meeting is deleted (false when the user kept it).
  onDelete: (meetingId: string) => Promise<boolean>;
  onLoadPreview: (meetingId: string) => Promise<TranscriptRecord[]>;
}

function AudioMark({ record, withText }: { record: MeetingRecord; withText?: boolean }) {
  return record.folderPath ? (
    <span className="inline-flex items-center gap-1 text-green-600" title="Audio available">
      <CheckCircle2 className="size-4" aria-hidden />
      {withText && "Audio available"}
    </span>
  ) : (
    <span className="inline-flex items-center gap-1 text-yellow-600" title="No audio">
      <AlertTriangle className="size-4" aria-hidden />
      {withText && "No audio"}
    </span>
  );
}

export function RecoveryDialog({ open, onOpenChange, recoverableMeetings, onRecover, onDelete, onLoadPreview }: RecoveryDialogProps) {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [preview, setPreview] = useState<TranscriptRecord[]>([]);
  const [loadingPreview, setLoadingPreview] = useState(false);
  const [busy, setBusy] = useState<"recovering" | "deleting" | null>(null);

  useEffect(() => {
    if (!open) return;
    setSelectedId(null);
    setPreview([]);
  }, [open]);

  useEffect(() => {
    if (open && selectedId === null && recoverableMeetings.length > 0) setSelectedId(recoverableMeetings[0].meetingId);
  }, [open, selectedId, recoverableMeetings]);

  useEffect(() => {
    if (selectedId === null) return;
    let current = true;
    setLoadingPreview(true);
    onLoadPreview(selectedId)
      .then(
        (lines) => current && setPreview(lines.slice(0, PREVIEW_LINES)),
        () => current && setPreview([]),
      )
      .finally(() => current && setLoadingPreview(false));
    return () => {
      current = false;
    };
  }, [selectedId, onLoadPreview]);

  const selected = recoverableMeetings.find((record) => record.meetingId === selectedId) ?? null;
  const count = recoverableMeetings.length;

  const recover = async () => {
    if (!selected) return;
    setBusy("recovering");
    try {
      await onRecover(selected.meetingId);
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    if (!selected) return;
    setBusy("deleting");
    try {
      if (await onDelete(selected.meetingId)) {
        setSelectedId(null);
        setPreview([]);
      }
    } catch {
      // The page has told the user.
    } finally {
      setBusy(null);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-4xl" data-recovery-dialog>
        <DialogHeader>
          <DialogTitle>Recover Interrupted Meetings</DialogTitle>
          <DialogDescription>{recoveryHeader(count)}</DialogDescription>
        </DialogHeader>
        <div className="grid min-h-80 grid-cols-[2fr_3fr] gap-4">
          <div className="flex flex-col gap-2 overflow-y-auto">
            <h3 className="text-sm font-semibold">Interrupted Meetings</h3>
            {recoverableMeetings.map((record) => (
              <button
                key={record.meetingId}
                type="button"
                data-recoverable={record.meetingId}
                aria-pressed={record.meetingId === selectedId}
                onClick={() => setSelectedId(record.meetingId)}
                className={cn(
                  "flex items-start justify-between gap-2 rounded-lg border p-3 text-left",
                  record.meetingId === selectedId ? "border-accent bg-accent-soft" : "hover:bg-accent-soft/50",
                )}
              >
                <span className="flex min-w-0 flex-col gap-1">
                  <span className="truncate font-medium">{record.title}</span>
                  <span className="flex items-center gap-1 text-xs text-muted">
                    <Clock className="size-3" aria-hidden />
                    {timeAgo(record.lastUpdated)}
                  </span>
                  <span className="flex items-center gap-1 text-xs text-muted">
                    <FileText className="size-3" aria-hidden />
                    {transcriptCountText(record.transcriptCount)}
                  </span>
                </span>
                <AudioMark record={record} />
              </button>
            ))}
          </div>
          <div className="flex flex-col gap-2 overflow-y-auto" data-recovery-preview>
            <h3 className="text-sm font-semibold">Preview</h3>
            {selected ? (
              <>
                <p className="font-medium">{selected.title}</p>
                <p className="text-xs text-muted">Started {new Date(selected.startTime).toLocaleString()}</p>
                <p className="flex items-center gap-3 text-xs text-muted">
                  <span>{selected.transcriptCount} transcripts</span>
                  <AudioMark record={selected} withText />
                </p>
                {loadingPreview ? (
                  <p className="text-sm text-muted">Loading preview...</p>
                ) : preview.length > 0 ? (
                  <div className="flex flex-col gap-1">
                    <p className="rounded-md bg-accent-soft p-2 text-xs">
                      Showing first {preview.length} transcript segments (of {selected.transcriptCount} total)
                    </p>
                    {preview.map((line, index) => (
                      <p key={line.id ?? index} className="text-sm" data-preview-line>
                        [{previewTime(line)}] {line.text}
                      </p>
                    ))}
                    {moreTranscriptsText(selected.transcriptCount) && (
                      <p className="text-xs text-muted">{moreTranscriptsText(selected.transcriptCount)}</p>
                    )}
                  </div>
                ) : (
                  <p className="text-sm text-muted">No transcripts to preview</p>
                )}
              </>
            ) : (
              <p className="text-sm text-muted">Select a meeting to preview</p>
            )}
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={busy !== null} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy !== null || !selected} onClick={remove}>
            {busy === "deleting" ? (
              <>
                <Loader2 className="size-4 animate-spin" aria-hidden /> Deleting...
              </>
            ) : (
              "Delete"
            )}
          </Button>
          <Button disabled={busy !== null || !selected} onClick={recover}>
            {busy === "recovering" ? "Recovering..." : "Recover"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
