// `TranscriptView`: the list of transcript rows, live on the recording page and stored on
// the meeting page. It filters and marks by a search text, reveals the newest row while a
// recording streams, follows new rows while the user stays at the end, brings an active
// row into view, asks for more rows near the end, and virtualises lists of 10 rows and
// more.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Loader2 } from "lucide-react";
import { motion } from "motion/react";
import { type Ref, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useRecordingState } from "@/state/RecordingStateContext";
import { cn } from "@/lib/utils";
import { TranscriptRow, type TranscriptViewRow } from "./TranscriptRow";
import { displayText, filterRows, minutesSeconds } from "./transcriptText";
import { useStreamingReveal } from "./useStreamingReveal";

export type { TranscriptViewRow };

export const VIRTUALISE_FROM_ROWS = 10;
const OVERSCAN = 10;
const ESTIMATED_ROW_PX = 60;
const NEAR_END_PX = 100;
const SCROLL_SETTLE_MS = 100;
const LOAD_MORE_MARGIN_PX = 100;
const LOAD_MORE_SCROLL_PX = 200;
const FLASH_MS = 2_400;

export interface TranscriptViewProps {
  segments: readonly TranscriptViewRow[];
  isRecording?: boolean;
  isPaused?: boolean;
  isProcessing?: boolean;
  isStopping?: boolean;
  processingMode?: "post_call" | "live_beta" | string;
  enableStreaming?: boolean;
  showConfidence?: boolean;
  disableAutoScroll?: boolean;
  hasMore?: boolean;
  isLoadingMore?: boolean;
  totalCount?: number;
  loadedCount?: number;
  onLoadMore?: () => void;
  searchQuery?: string;
  activeSegmentId?: string | null;
  onSeek?: (time: number) => void;
  // Also receives the scrolling element (the recording page's live buffer follows it).
  scrollRef?: Ref<HTMLDivElement>;
  // The title and hint shown with no rows while nothing records (the recording page's
  // welcome when not given).
  emptyState?: readonly [string, string];
  className?: string;
}

const STOPPING_LINES: [string, string] = ["Stopping recording...", "Saving the audio. The meeting opens when it is ready."];

function emptyLines(isRecording: boolean, isPaused: boolean, isStopping: boolean, mode: string): [string, string] {
  if (isRecording && isStopping) return STOPPING_LINES;
  if (isRecording && isPaused) return ["Recording paused", "Click resume to continue recording"];
  if (isRecording && mode === "live_beta") return ["Listening for speech...", "Speak to see live transcription"];
  if (isRecording) return ["Recording active", "Transcription will run after the call"];
  return ["Welcome to Velmora!", "Start recording to capture audio and transcribe after the call"];
}

// While recording: the state and the active duration. Once a stop has begun it says so,
// with the duration the recording reached.
function RecordingBar({ isPaused, isStopping }: { isPaused: boolean; isStopping: boolean }) {
  const { activeDuration } = useRecordingState();
  const [shown, setShown] = useState<number | null>(activeDuration);
  useEffect(() => {
    if (activeDuration !== null) setShown(activeDuration);
  }, [activeDuration]);
  return (
    <div className="sticky top-0 z-10 flex items-center gap-2 bg-canvas/90 py-2 text-sm backdrop-blur" data-recording-bar>
      <span className={cn("size-2 rounded-full", isStopping ? "bg-faint" : isPaused ? "bg-orange-500" : "animate-pulse bg-red-500")} />
      <span>
        {isStopping ? "Stopping" : isPaused ? "Paused" : "Recording"} • {minutesSeconds(shown ?? 0)}
      </span>
    </div>
  );
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

export function TranscriptView({
  segments,
  isRecording = false,
  isPaused = false,
  isProcessing = false,
  isStopping = false,
  processingMode = "post_call",
  enableStreaming = false,
  showConfidence = true,
  disableAutoScroll = false,
  hasMore = false,
  isLoadingMore = false,
  totalCount = 0,
  loadedCount = 0,
  onLoadMore,
  searchQuery = "",
  activeSegmentId = null,
  onSeek,
  scrollRef,
  emptyState,
  className,
}: TranscriptViewProps) {
  const scroller = useRef<HTMLDivElement | null>(null);
  const setScroller = useCallback(
    (element: HTMLDivElement | null) => {
      scroller.current = element;
      assignRef(scrollRef, element);
    },
    [scrollRef],
  );

  const rows = useMemo(() => filterRows(segments, searchQuery), [segments, searchQuery]);
  const virtual = rows.length >= VIRTUALISE_FROM_ROWS;

  const last = segments.length > 0 ? segments[segments.length - 1] : null;
  const streaming = enableStreaming && isRecording && segments.length > 0;
  const lastText = last ? displayText(last.text) : "";
  const reveal = useStreamingReveal(streaming, streaming && last ? last.id : null, Array.from(lastText).length);

  const virtualizer = useVirtualizer({
    count: virtual ? rows.length : 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: OVERSCAN,
  });

  // Following new rows: judged 100 ms after the user's own scrolling stops.
  const following = useRef(true);
  const selfScroll = useRef(false);
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);
  const nearEnd = () => {
    const el = scroller.current;
    return !el || el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_END_PX;
  };
  const frame = useRef<number | null>(null);
  const canLoadMore = Boolean(onLoadMore) && hasMore && !isLoadingMore && !isRecording;
  const onScroll = () => {
    if (selfScroll.current) {
      selfScroll.current = false;
    } else {
      if (settle.current) clearTimeout(settle.current);
      settle.current = setTimeout(() => {
        following.current = nearEnd();
      }, SCROLL_SETTLE_MS);
    }
    if (canLoadMore && frame.current === null) {
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        const el = scroller.current;
        if (el && el.scrollHeight - el.scrollTop - el.clientHeight < LOAD_MORE_SCROLL_PX) onLoadMore?.();
      });
    }
  };
  useEffect(
    () => () => {
      if (settle.current) clearTimeout(settle.current);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const rowCount = rows.length;
  const previousCount = useRef(rowCount);
  useEffect(() => {
    const grew = rowCount > previousCount.current;
    previousCount.current = rowCount;
    if (!grew || disableAutoScroll || !following.current || !isRecording || isPaused || !nearEnd()) return;
    const el = scroller.current;
    if (!el) return;
    selfScroll.current = true;
    if (virtual) {
      virtualizer.scrollToOffset(virtualizer.getTotalSize() + 1_000, { align: "end" });
      const timer = setTimeout(() => {
        selfScroll.current = true;
        el.scrollTop = el.scrollHeight;
      }, 50);
      return () => clearTimeout(timer);
    }
    el.scrollTop = el.scrollHeight;
  }, [rowCount, disableAutoScroll, isRecording, isPaused, virtual, virtualizer]);

  // The active row: brought to the centre, and flashed when it changes to a row.
  const [flashed, setFlashed] = useState<string | null>(null);
  useEffect(() => {
    if (!activeSegmentId) {
      setFlashed(null);
      return;
    }
    setFlashed(activeSegmentId);
    const index = rows.findIndex((row) => row.id === activeSegmentId);
    if (virtual && index >= 0) virtualizer.scrollToIndex(index, { align: "center", behavior: "smooth" });
    else document.getElementById(`segment-${activeSegmentId}`)?.scrollIntoView?.({ block: "center", behavior: "smooth" });
    const timer = setTimeout(() => setFlashed(null), FLASH_MS);
    return () => clearTimeout(timer);
    // Only a change of the active row moves the view.
  }, [activeSegmentId]);

  // Asking for more rows when the marker under the list comes near the visible area.
  const marker = useRef<HTMLDivElement | null>(null);
  const loadMore = useRef(onLoadMore);
  loadMore.current = onLoadMore;
  useEffect(() => {
    const el = marker.current;
    if (!el || !canLoadMore || rowCount === 0 || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && loadMore.current?.(), {
      root: scroller.current,
      rootMargin: `${LOAD_MORE_MARGIN_PX}px`,
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [canLoadMore, rowCount]);

  const textOf = (row: TranscriptViewRow) => {
    const text = displayText(row.text);
    if (reveal.id === row.id && reveal.shown !== null) return Array.from(text).slice(0, reveal.shown).join("");
    return text;
  };
  const drawRow = (row: TranscriptViewRow) => (
    <TranscriptRow
      row={row}
      text={textOf(row)}
      searchQuery={searchQuery}
      showConfidence={showConfidence}
      isActive={row.id === activeSegmentId}
      isFlashed={row.id === flashed}
      isStreaming={streaming && row.id === last?.id}
      onSeek={onSeek}
    />
  );

  const [title, hint] = isRecording || !emptyState ? emptyLines(isRecording, isPaused, isStopping, processingMode) : emptyState;
  const showFooter = (hasMore || isLoadingMore) && !isRecording && rowCount > 0;

  return (
    <div ref={setScroller} onScroll={onScroll} className={cn("relative h-full overflow-y-auto", className)} data-transcript-view>
      {isRecording && <RecordingBar isPaused={isPaused} isStopping={isStopping} />}
      {rowCount === 0 ? (
        <div className="flex flex-col items-center gap-2 py-16 text-center" data-transcript-empty>
          <span
            className={cn(
              "size-3 rounded-full",
              isRecording && !isStopping ? (isPaused ? "bg-orange-500" : "animate-pulse bg-red-500") : "bg-faint",
            )}
          />
          <p className="font-medium">{title}</p>
          {hint && <p className="text-sm text-muted">{hint}</p>}
        </div>
      ) : virtual ? (
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }} data-virtualised>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={rows[item.index].id}
              data-index={item.index}
              ref={virtualizer.measureElement}
              style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            >
              {drawRow(rows[item.index])}
            </div>
          ))}
        </div>
      ) : (
        <div className="flex flex-col">
          {rows.map((row) => (
            <motion.div key={row.id} initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.15 }}>
              {drawRow(row)}
            </motion.div>
          ))}
        </div>
      )}
      {showFooter && (
        <div className="flex items-center justify-center gap-2 py-3 text-sm text-muted" data-transcript-footer>
          {isLoadingMore ? (
            <>
              <Loader2 className="size-4 animate-spin" aria-hidden /> Loading more...
            </>
          ) : hasMore && totalCount > 0 ? (
            `Showing ${loadedCount} of ${totalCount} segments`
          ) : null}
        </div>
      )}
      {onLoadMore && rowCount > 0 && <div ref={marker} aria-hidden className="h-px" />}
      {isRecording && !isPaused && !isProcessing && !isStopping && rowCount > 0 && (
        <div className="flex items-center gap-2 py-3 text-sm text-muted" data-listening>
          <span className="size-2 animate-pulse rounded-full bg-red-500" /> Listening...
        </div>
      )}
    </div>
  );
}
