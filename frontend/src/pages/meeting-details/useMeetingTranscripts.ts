// The meeting's metadata and its segments in pages of 100: the first page when the
// meeting opens (or is reloaded), more when the list asks, never two requests at once
// nor two within 100 ms (an ask that comes too soon is sent once the 100 ms have passed,
// since the list does not ask again while its end stays in view); answers for a meeting
// no longer shown are dropped. With the first page comes the meeting's length: the end
// of its last segment, asked for alone when the first page does not hold it.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { TranscriptLine } from "@/bridge/records";
import { meetingDurationSeconds, mergeSegments } from "./meetingFormat";

export const PAGE_SIZE = 100;
export const LOAD_MORE_SPACING_MS = 100;

export interface MeetingMetadata {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  folder_path?: string | null;
}

interface TranscriptPage {
  transcripts: TranscriptLine[];
  total_count: number;
  has_more: boolean;
}

export function useMeetingTranscripts(meetingId: string | null) {
  const [metadata, setMetadata] = useState<MeetingMetadata | null>(null);
  const [segments, setSegments] = useState<TranscriptLine[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [totalCount, setTotalCount] = useState(0);
  const [initialLoading, setInitialLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Seconds up to the end of the last segment; null when it could not be asked (the
  // loaded segments tell then).
  const [durationSeconds, setDurationSeconds] = useState<number | null>(null);
  const state = useRef({ meetingId, nextOffset: 0, hasMore: false, inFlight: false, initial: false, lastMore: -Infinity, generation: 0 });

  const loadFirst = useCallback(async () => {
    const id = meetingId;
    const generation = ++state.current.generation;
    state.current = { ...state.current, meetingId: id, nextOffset: 0, hasMore: false, inFlight: false, initial: true, lastMore: -Infinity };
    const current = () => generation === state.current.generation;
    setSegments([]);
    setHasMore(false);
    setTotalCount(0);
    setError(null);
    setMetadata(null);
    setDurationSeconds(null);
    if (!id) return;
    setInitialLoading(true);
    try {
      let meta: MeetingMetadata;
      try {
        meta = (await call("api_get_meeting_metadata", { meetingId: id })) as MeetingMetadata;
      } catch {
        if (current()) setError("Failed to load meeting details");
        return;
      }
      if (!current()) return;
      setMetadata(meta);
      let page: TranscriptPage;
      try {
        page = (await call("api_get_meeting_transcripts", { meetingId: id, limit: PAGE_SIZE, offset: 0 })) as TranscriptPage;
      } catch {
        if (current()) setError("Failed to load transcripts");
        return;
      }
      if (!current()) return;
      const rows = Array.isArray(page.transcripts) ? page.transcripts : [];
      const total = Number(page.total_count) || 0;
      const duration = await lastSegmentEnd(id, rows, total);
      if (!current()) return;
      setSegments(mergeSegments([], rows));
      setDurationSeconds(duration);
      state.current.nextOffset = rows.length;
      state.current.hasMore = !!page.has_more;
      setHasMore(!!page.has_more);
      setTotalCount(total);
    } finally {
      if (current()) {
        state.current.initial = false;
        setInitialLoading(false);
      }
    }
  }, [meetingId]);

  useEffect(() => {
    void loadFirst();
  }, [loadFirst]);

  const retry = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (retry.current) clearTimeout(retry.current);
    },
    [],
  );

  const loadMore = useCallback(async function more(): Promise<void> {
    const s = state.current;
    const now = Date.now();
    if (s.inFlight || !s.hasMore || !s.meetingId || s.initial) return;
    const wait = LOAD_MORE_SPACING_MS - (now - s.lastMore);
    if (wait > 0) {
      retry.current ??= setTimeout(() => {
        retry.current = null;
        void more();
      }, wait);
      return;
    }
    s.lastMore = now;
    s.inFlight = true;
    const generation = s.generation;
    const offset = s.nextOffset;
    setLoadingMore(true);
    try {
      const page = (await call("api_get_meeting_transcripts", { meetingId: s.meetingId, limit: PAGE_SIZE, offset })) as TranscriptPage;
      if (generation !== state.current.generation) return;
      const rows = Array.isArray(page.transcripts) ? page.transcripts : [];
      setSegments((held) => mergeSegments(held, rows));
      state.current.nextOffset = offset + rows.length;
      state.current.hasMore = !!page.has_more;
      setHasMore(!!page.has_more);
      setTotalCount(Number(page.total_count) || 0);
    } catch {
      if (generation === state.current.generation) setError("Failed to load transcripts");
    } finally {
      if (generation === state.current.generation) {
        state.current.inFlight = false;
        setLoadingMore(false);
      }
    }
  }, []);

  return {
    metadata,
    setMetadata,
    segments,
    hasMore,
    totalCount,
    durationSeconds,
    initialLoading,
    loadingMore,
    error,
    loadMore,
    reload: loadFirst,
  };
}

// The end of the meeting's last segment (segments come by start time), or of a segment
// of the first page that ends later; the first page alone when it holds every segment.
// Null when the last one cannot be had.
async function lastSegmentEnd(meetingId: string, firstPage: readonly TranscriptLine[], total: number): Promise<number | null> {
  if (total <= firstPage.length) return meetingDurationSeconds(firstPage);
  try {
    const last = (await call("api_get_meeting_transcripts", { meetingId, limit: 1, offset: total - 1 })) as TranscriptPage;
    const rows = Array.isArray(last?.transcripts) ? last.transcripts : [];
    return meetingDurationSeconds([...firstPage, ...rows]);
  } catch (failure) {
    console.error("[MeetingDetails] Failed to read the last segment:", errorText(failure));
    return null;
  }
}

// Every segment of a meeting in one request (copy, summary runs).
export async function fetchAllSegments(meetingId: string): Promise<TranscriptLine[]> {
  const first = (await call("api_get_meeting_transcripts", { meetingId, limit: 1, offset: 0 })) as TranscriptPage;
  const total = Number(first?.total_count) || 0;
  if (total === 0) return [];
  const all = (await call("api_get_meeting_transcripts", { meetingId, limit: total, offset: 0 })) as TranscriptPage;
  return Array.isArray(all?.transcripts) ? all.transcripts : [];
}
