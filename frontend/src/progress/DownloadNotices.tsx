// The download notices at the top right: one per model ("download-" + its name), fed by
// the speech-model and built-in summary model download events.
import { CheckCircle2Icon, DownloadIcon, XCircleIcon } from "lucide-react";
import { useEffect, useRef } from "react";
import type { BuiltinDownloadProgress, ParakeetDownloadProgress } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { toast } from "@/notices/notices";
import {
  type DownloadEntry,
  ENTRY_DROP_MS,
  NOTICE_MS,
  downloadSizes,
  speechCompleteEntry,
  speechErrorEntry,
  speechProgressEntry,
  summaryProgressEntry,
} from "./downloads";

export function DownloadNoticeBody({ entry }: { entry: DownloadEntry }) {
  const icon =
    entry.status === "completed" ? (
      <CheckCircle2Icon className="size-5 text-green-600" aria-hidden />
    ) : entry.status === "error" ? (
      <XCircleIcon className="size-5 text-red-600" aria-hidden />
    ) : entry.status === "cancelled" ? (
      <XCircleIcon className="size-5 text-stone-400" aria-hidden />
    ) : (
      <DownloadIcon className="size-5 text-accent" aria-hidden />
    );
  return (
    <div
      className="flex w-[356px] gap-3 rounded-lg border bg-surface p-4 text-foreground shadow-lg"
      data-download-notice={entry.modelName}
      data-status={entry.status}
    >
      <div className="shrink-0">{icon}</div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">{entry.displayName}</p>
        {entry.status === "error" ? (
          <p className="text-sm text-red-700 dark:text-red-300">{entry.error || "Download failed"}</p>
        ) : entry.status === "completed" ? (
          <p className="text-sm text-muted">Download complete</p>
        ) : entry.status === "cancelled" ? (
          <p className="text-sm text-muted">Download cancelled</p>
        ) : (
          <div className="mt-1.5 flex flex-col gap-1">
            <div className="h-1.5 w-full overflow-hidden rounded-full bg-accent-soft">
              <div className="h-full rounded-full bg-accent" style={{ width: `${Math.min(100, Math.max(0, entry.progress))}%` }} />
            </div>
            <div className="flex justify-between gap-2 text-xs text-muted tabular-nums">
              <span>
                {downloadSizes(entry)}
                {entry.speedMbps > 0 && ` • ${entry.speedMbps.toFixed(1)} MB/s`}
              </span>
              <span>{Math.round(entry.progress)}%</span>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

function showNotice(entry: DownloadEntry): void {
  const duration = entry.status === "downloading" ? Number.POSITIVE_INFINITY : NOTICE_MS[entry.status];
  toast.custom(() => <DownloadNoticeBody entry={entry} />, {
    id: `download-${entry.modelName}`,
    position: "top-right",
    duration,
    unstyled: true,
  });
}

export function DownloadNotices() {
  const entries = useRef(new Map<string, DownloadEntry>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => clearTimeout(timer));
  }, []);

  const put = (entry: DownloadEntry, dropAfterMs: number | null) => {
    const timer = timers.current.get(entry.modelName);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(entry.modelName);
    entries.current.set(entry.modelName, entry);
    if (dropAfterMs !== null) {
      timers.current.set(
        entry.modelName,
        setTimeout(() => {
          timers.current.delete(entry.modelName);
          entries.current.delete(entry.modelName);
        }, dropAfterMs),
      );
    }
    showNotice(entry);
  };

  useBridgeEvent<ParakeetDownloadProgress>("parakeet-model-download-progress", ({ payload }) => {
    if (!payload?.modelName) return;
    const entry = speechProgressEntry(payload);
    put(entry, entry.status === "cancelled" ? ENTRY_DROP_MS.cancelled : null);
  });
  useBridgeEvent<{ modelName: string }>("parakeet-model-download-complete", ({ payload }) => {
    if (!payload?.modelName) return;
    put(speechCompleteEntry(payload.modelName), ENTRY_DROP_MS.completed);
  });
  useBridgeEvent<{ modelName: string; error: string }>("parakeet-model-download-error", ({ payload }) => {
    if (!payload?.modelName) return;
    put(speechErrorEntry(entries.current.get(payload.modelName), payload.modelName, payload.error), ENTRY_DROP_MS.error);
  });
  useBridgeEvent<BuiltinDownloadProgress>("builtin-ai-download-progress", ({ payload }) => {
    if (!payload?.model) return;
    const entry = summaryProgressEntry(payload);
    put(entry, entry.status === "downloading" ? null : ENTRY_DROP_MS[entry.status]);
  });
  return null;
}
