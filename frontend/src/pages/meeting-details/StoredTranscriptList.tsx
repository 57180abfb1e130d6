// The stored meeting's transcript rows: a time button and the text per row, filtered and
// marked by the search text, the active row ringed and brought into view, and a marker
// at the end that asks for the next page. (Stands where the shared transcript view goes.)
import { Loader2 } from "lucide-react";
import { useEffect, useRef } from "react";
import { cn } from "@/lib/utils";

export interface StoredRow {
  id: string;
  timestamp: number;
  endTime?: number | null;
  text: string;
}

export interface StoredTranscriptListProps {
  segments: readonly StoredRow[];
  hasMore: boolean;
  isLoadingMore: boolean;
  totalCount: number;
  loadedCount: number;
  onLoadMore: () => void;
  searchQuery: string;
  activeSegmentId: string | null;
  onSeek: (time: number) => void;
}

const minutesSeconds = (seconds: number) => {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
};

function Marked({ text, query }: { text: string; query: string }) {
  if (!query) return <>{text}</>;
  const lower = text.toLowerCase();
  const needle = query.toLowerCase();
  const parts: React.ReactNode[] = [];
  let at = 0;
  for (let found = lower.indexOf(needle); found !== -1; found = lower.indexOf(needle, at)) {
    parts.push(text.slice(at, found));
    parts.push(<mark key={found}>{text.slice(found, found + needle.length)}</mark>);
    at = found + needle.length;
  }
  parts.push(text.slice(at));
  return <>{parts}</>;
}

export function StoredTranscriptList(p: StoredTranscriptListProps) {
  const query = p.searchQuery.trim();
  const rows = query ? p.segments.filter((row) => row.text.toLowerCase().includes(query.toLowerCase())) : p.segments;
  const marker = useRef<HTMLDivElement | null>(null);
  const ask = useRef(p.onLoadMore);
  ask.current = p.onLoadMore;

  useEffect(() => {
    const element = marker.current;
    if (!element || !p.hasMore || p.isLoadingMore || rows.length === 0 || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && ask.current(), {
      rootMargin: "100px",
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [p.hasMore, p.isLoadingMore, rows.length]);

  useEffect(() => {
    if (p.activeSegmentId) document.getElementById(`segment-${p.activeSegmentId}`)?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  }, [p.activeSegmentId]);

  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-4" data-transcript-list="">
      {rows.map((row) => (
        <div
          key={row.id}
          id={`segment-${row.id}`}
          data-active={row.id === p.activeSegmentId || undefined}
          className={cn("flex gap-3 rounded-md py-1.5 text-sm", row.id === p.activeSegmentId && "bg-accent-soft ring-2 ring-accent/50")}
        >
          <button
            type="button"
            aria-label={`Play from ${minutesSeconds(row.timestamp)}`}
            onClick={() => p.onSeek(row.timestamp)}
            className="shrink-0 font-mono text-xs text-subtle tabular-nums hover:text-foreground"
          >
            {minutesSeconds(row.timestamp)}
          </button>
          <span className="min-w-0 flex-1">
            <Marked text={row.text} query={query} />
          </span>
        </div>
      ))}
      <div ref={marker} aria-hidden className="h-px" />
      {(p.hasMore || p.isLoadingMore) && rows.length > 0 && (
        <div className="py-2 text-center text-xs text-subtle" data-transcript-footer="">
          {p.isLoadingMore ? (
            <span className="inline-flex items-center gap-1.5">
              <Loader2 className="size-3 animate-spin" /> Loading more...
            </span>
          ) : p.totalCount > 0 ? (
            `Showing ${p.loadedCount} of ${p.totalCount} segments`
          ) : null}
        </div>
      )}
    </div>
  );
}
