// Jumps from the summary's time links into the transcript: the transcript panel is shown,
// the segment of that time (the last one starting at or before it, else the first)
// becomes the active row, and the player moves there without starting to play. Every jump
// brings its row into view, also a second jump to the row already active: the list moves
// only when the active row changes, so it is cleared, then set on the next turn.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TranscriptLine } from "@/bridge/records";
import { segmentAt } from "./meetingFormat";
import type { AudioPlayer } from "./useAudioPlayer";

export interface TranscriptJumps {
  // Whether the transcript panel is shown (it is, from the start and after every jump).
  panelShown: boolean;
  setPanelShown: (shown: boolean) => void;
  // The id of the row the last jump went to, or null.
  activeSegment: string | null;
  // No row active (another meeting, or its content shown afresh).
  clearActive: () => void;
  jumpTo: (seconds: number) => void;
}

export function useTranscriptJumps(segments: readonly TranscriptLine[], player: Pick<AudioPlayer, "seek">): TranscriptJumps {
  const [panelShown, setPanelShown] = useState(true);
  const [activeSegment, setActiveSegment] = useState<string | null>(null);
  const jumpTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (jumpTimer.current) clearTimeout(jumpTimer.current);
    },
    [],
  );

  const jumpTo = useCallback(
    (seconds: number) => {
      setPanelShown(true);
      const segment = segmentAt(segments, seconds);
      if (segment) {
        setActiveSegment(null);
        if (jumpTimer.current) clearTimeout(jumpTimer.current);
        jumpTimer.current = setTimeout(() => setActiveSegment(segment.id), 0);
      }
      player.seek(seconds, false);
    },
    [segments, player],
  );
  const clearActive = useCallback(() => setActiveSegment(null), []);

  return { panelShown, setPanelShown, activeSegment, clearActive, jumpTo };
}
