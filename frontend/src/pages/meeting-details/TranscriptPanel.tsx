// The transcript side of the meeting page: the count, copy / open-folder / retranscribe,
// the search field, the audio player, the rows, and the context composer under them.
import { Copy, FolderOpen, Pause, Play, RefreshCw, X } from "lucide-react";
import type { ReactNode } from "react";
import { Input } from "@/components/ui/input";
import { TranscriptView, type TranscriptViewRow } from "@/transcript";
import { formatPlayerTime } from "./meetingFormat";
import type { AudioPlayer } from "./useAudioPlayer";

// What the shared transcript view needs of the stored meeting: its rows and paging state,
// the search text, the row to bring into view, and the seek request of a row's time.
export interface StoredTranscriptList {
  segments: readonly TranscriptViewRow[];
  hasMore: boolean;
  isLoadingMore: boolean;
  totalCount: number;
  loadedCount: number;
  onLoadMore: () => void;
  searchQuery: string;
  activeSegmentId: string | null;
  onSeek: (time: number) => void;
}

export function segmentCountText(count: number): string {
  return `${count} ${count === 1 ? "segment" : "segments"}`;
}

function IconButton(props: { title: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
      className="inline-flex size-8 items-center justify-center rounded-md text-subtle hover:bg-accent-soft hover:text-foreground disabled:opacity-40"
    >
      {props.children}
    </button>
  );
}

export function AudioPlayerBar({ player }: { player: AudioPlayer }) {
  const share = player.duration > 0 ? Math.min(1, player.position / player.duration) : 0;
  return (
    <div className="flex items-center gap-3 border-b px-4 py-2" data-audio-player="">
      <button
        type="button"
        aria-label={player.playing ? "Pause" : "Play"}
        onClick={player.playing ? player.pause : player.play}
        className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent text-accent-foreground"
      >
        {player.playing ? <Pause className="size-4" /> : <Play className="size-4" />}
      </button>
      <div className="h-1 flex-1 overflow-hidden rounded-full bg-accent-soft">
        <div className="h-full bg-accent" style={{ width: `${share * 100}%` }} />
      </div>
      <span className="shrink-0 font-mono text-[11px] text-subtle tabular-nums" data-player-time="">
        {formatPlayerTime(player.position)} / {formatPlayerTime(player.duration)}
      </span>
    </div>
  );
}

export interface TranscriptPanelProps {
  totalCount: number;
  onCopy: () => void;
  onOpenFolder: () => void;
  onRetranscribe: (() => void) | null;
  onClose: () => void;
  search: string;
  onSearch: (text: string) => void;
  player: AudioPlayer | null;
  list: StoredTranscriptList;
  composer: ReactNode;
}

export const NO_TRANSCRIPT_TITLE = "This meeting has no transcript";
export const NO_MATCH_TITLE = "No matches";

// What the list says with no rows: a stored meeting is never waiting for a recording.
export function storedEmptyState(loadedCount: number, canRetranscribe: boolean): readonly [string, string] {
  if (loadedCount > 0) return [NO_MATCH_TITLE, "No loaded transcript line contains the search text."];
  return [NO_TRANSCRIPT_TITLE, canRetranscribe ? "Retranscribe its audio to create one." : ""];
}

export function TranscriptPanel(p: TranscriptPanelProps) {
  return (
    <aside
      className="flex min-h-0 shrink-0 flex-col border-l bg-surface"
      style={{ width: "clamp(340px, 30vw, 560px)" }}
      data-transcript-panel=""
    >
      <div className="flex items-center justify-between gap-2 border-b px-4 py-2">
        <h2 className="text-sm font-semibold">
          Transcript <span className="font-normal text-subtle">· {segmentCountText(p.totalCount)}</span>
        </h2>
        <div className="flex items-center gap-0.5">
          <IconButton title={p.totalCount === 0 ? "No transcript available" : "Copy Transcript"} disabled={p.totalCount === 0} onClick={p.onCopy}>
            <Copy className="size-4" />
          </IconButton>
          <IconButton title="Open Recording Folder" onClick={p.onOpenFolder}>
            <FolderOpen className="size-4" />
          </IconButton>
          {p.onRetranscribe && (
            <IconButton title="Retranscribe to enhance your recorded audio" onClick={p.onRetranscribe}>
              <RefreshCw className="size-4" />
            </IconButton>
          )}
          <IconButton title="Close transcript" onClick={p.onClose}>
            <X className="size-4" />
          </IconButton>
        </div>
      </div>
      <div className="border-b px-4 py-2">
        <Input aria-label="Search transcript" placeholder="Search transcript" value={p.search} onChange={(e) => p.onSearch(e.target.value)} />
      </div>
      {p.player && <AudioPlayerBar player={p.player} />}
      <div className="min-h-0 flex-1" data-transcript-list="">
        {/* A stored meeting: nothing streams or follows new rows. */}
        <TranscriptView
          {...p.list}
          isRecording={false}
          enableStreaming={false}
          showConfidence
          disableAutoScroll
          emptyState={storedEmptyState(p.list.segments.length, p.onRetranscribe !== null)}
          className="px-2 py-1"
        />
      </div>
      {p.list.segments.length > 0 && p.composer}
    </aside>
  );
}
