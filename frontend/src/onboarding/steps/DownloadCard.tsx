import { Check, Loader2 } from "lucide-react";
import type { ComponentType } from "react";
import { Button } from "@/components/ui/button";
import { type DownloadCardState, sizeLine } from "../downloadCard";

export function DownloadCard({
  title,
  subtitle,
  Icon,
  card,
  onRetry,
}: {
  title: string;
  subtitle: string;
  Icon: ComponentType<{ className?: string }>;
  card: DownloadCardState;
  onRetry: () => void;
}) {
  const showProgress = card.status === "downloading" || card.status === "completed";
  return (
    <div className="rounded-xl border bg-surface p-4 shadow-sm" data-card={title} data-status={card.status}>
      <div className="flex items-center gap-3">
        <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-accent-soft">
          <Icon className="size-4" />
        </span>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">{title}</div>
          <div className="text-xs text-subtle">{subtitle}</div>
        </div>
        <div className="shrink-0 text-xs">
          {card.status === "waiting" && <span className="text-subtle">Waiting...</span>}
          {card.status === "downloading" && <Loader2 className="size-4 animate-spin text-muted" aria-label="Downloading" />}
          {card.status === "completed" && <Check className="size-4 text-success" aria-label="Completed" />}
          {card.status === "error" && <span className="font-medium text-red-600 dark:text-red-400">Failed</span>}
        </div>
      </div>
      {showProgress && (
        <div className="mt-3 flex flex-col gap-1.5">
          <div className="h-1.5 overflow-hidden rounded-full bg-accent-soft">
            <div
              className="h-full rounded-full bg-accent transition-[width] duration-300"
              style={{ width: `${Math.min(100, Math.max(0, card.progress))}%` }}
            />
          </div>
          <div className="flex justify-between text-[11px] text-subtle tabular-nums">
            <span>
              {sizeLine(card)}
              {card.speedMbps > 0 && ` · ${card.speedMbps.toFixed(1)} MB/s`}
            </span>
            <span data-percent="">{Math.round(card.progress)}%</span>
          </div>
        </div>
      )}
      {card.status === "error" && card.error && (
        <div className="mt-3 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-xs" role="alert">
          <div className="font-semibold text-red-700 dark:text-red-300">Download Error</div>
          <p className="mt-1 break-words text-red-700/90 dark:text-red-300/90">{card.error}</p>
          <Button size="sm" variant="outline" className="mt-2" onClick={onRetry}>
            Try Again
          </Button>
        </div>
      )}
    </div>
  );
}
