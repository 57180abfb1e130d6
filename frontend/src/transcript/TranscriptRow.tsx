// One row of the transcript view: its time button (with the confidence dot in a tooltip)
// and its text, with search marks. Text is always drawn as text, never as markup.
import { memo } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { confidenceClass, confidenceTitle, markMatches, timeLabel } from "./transcriptText";

export interface TranscriptViewRow {
  id: string;
  // Seconds from the start of the meeting.
  timestamp?: number | null;
  endTime?: number | null;
  text: string;
  confidence?: number | null;
}

const DOT_COLOURS = { green: "bg-green-500", yellow: "bg-yellow-500", orange: "bg-orange-500", red: "bg-red-500" } as const;

export function ConfidenceDot({ confidence }: { confidence: number }) {
  const percent = Math.round(confidence * 100);
  return (
    <span
      role="img"
      aria-label={`Transcription confidence: ${percent}%`}
      title={confidenceTitle(confidence)}
      className={cn("inline-block size-2 rounded-full", DOT_COLOURS[confidenceClass(confidence).colour])}
    />
  );
}

export interface TranscriptRowProps {
  row: TranscriptViewRow;
  text: string;
  searchQuery: string;
  showConfidence: boolean;
  isActive: boolean;
  isFlashed: boolean;
  isStreaming: boolean;
  onSeek?: (time: number) => void;
}

export const TranscriptRow = memo(function TranscriptRow({
  row,
  text,
  searchQuery,
  showConfidence,
  isActive,
  isFlashed,
  isStreaming,
  onSeek,
}: TranscriptRowProps) {
  const label = timeLabel(row.timestamp);
  const hasConfidence = showConfidence && typeof row.confidence === "number";
  const button = (
    <button
      type="button"
      aria-label={`Play from ${label}`}
      className="shrink-0 font-mono text-xs text-subtle hover:text-foreground"
      onClick={() => onSeek?.(row.timestamp ?? 0)}
    >
      {label}
    </button>
  );
  return (
    <div
      id={`segment-${row.id}`}
      data-segment={row.id}
      data-active={isActive || undefined}
      className={cn(
        "flex items-baseline gap-3 rounded-lg px-3 py-2",
        isActive && "ring-2 ring-accent",
        isFlashed && "bg-accent-soft",
        isStreaming && "bg-blue-500/10",
      )}
    >
      {hasConfidence ? (
        <Tooltip>
          <TooltipTrigger asChild>{button}</TooltipTrigger>
          <TooltipContent>
            <span className="flex items-center gap-2">
              <ConfidenceDot confidence={row.confidence as number} />
              {confidenceTitle(row.confidence as number)}
            </span>
          </TooltipContent>
        </Tooltip>
      ) : (
        button
      )}
      <p className="min-w-0 flex-1 text-sm leading-relaxed break-words" data-segment-text>
        {markMatches(text, searchQuery).map((part, index) =>
          part.marked ? (
            <mark key={index} className="rounded bg-accent-soft text-foreground">
              {part.text}
            </mark>
          ) : (
            <span key={index}>{part.text}</span>
          ),
        )}
      </p>
    </div>
  );
});
