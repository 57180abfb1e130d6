// The meeting's audio, read whole through `read_audio_file` (its bytes arrive as a
// Uint8Array) and decoded into memory, played from a position with seeking at once.
// A file that cannot be read or decoded leaves the player without audio.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";

export interface AudioPlayer {
  ready: boolean;
  playing: boolean;
  position: number;
  duration: number;
  play: () => void;
  pause: () => void;
  seek: (seconds: number, playAfter?: boolean) => void;
}

function asBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  return null;
}

export function useAudioPlayer(path: string | null): AudioPlayer {
  const [buffer, setBuffer] = useState<AudioBuffer | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const output = useRef<AudioContext | null>(null);
  const source = useRef<AudioBufferSourceNode | null>(null);
  const frame = useRef<number | null>(null);
  const startedAt = useRef(0); // output time when playback began
  const from = useRef(0); // position playback began at
  const positionRef = useRef(0);
  const playingRef = useRef(false);

  const setPos = (value: number) => {
    positionRef.current = value;
    setPosition(value);
  };

  const halt = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    const playingSource = source.current;
    source.current = null;
    if (playingSource) {
      playingSource.onended = null;
      try {
        playingSource.stop();
      } catch {
        // Already stopped.
      }
    }
    playingRef.current = false;
    setPlaying(false);
  }, []);

  // Read and decode when the path is known.
  useEffect(() => {
    halt();
    setBuffer(null);
    setPos(0);
    if (!path) return;
    let current = true;
    void (async () => {
      try {
        const bytes = asBytes(await call("read_audio_file", { filePath: path }));
        if (!bytes || bytes.byteLength === 0) throw new Error("empty audio file");
        output.current ??= new AudioContext();
        const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
        const decoded = await output.current.decodeAudioData(copy);
        if (current) setBuffer(decoded);
      } catch (failure) {
        console.error("[AudioPlayer] No audio:", errorText(failure));
      }
    })();
    return () => {
      current = false;
    };
  }, [path, halt]);

  // Leaving the page: playback stops and the output is released.
  useEffect(
    () => () => {
      halt();
      void output.current?.close().catch(() => {});
      output.current = null;
    },
    [halt],
  );

  const play = useCallback(() => {
    if (!buffer || playingRef.current) return;
    output.current ??= new AudioContext();
    const context = output.current;
    if (context.state === "suspended") void context.resume();
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(context.destination);
    const start = Math.min(positionRef.current, buffer.duration);
    from.current = start;
    startedAt.current = context.currentTime;
    node.start(0, start);
    source.current = node;
    playingRef.current = true;
    setPlaying(true);
    const tick = () => {
      const at = from.current + (context.currentTime - startedAt.current);
      if (at >= buffer.duration) {
        halt();
        setPos(0);
        return;
      }
      setPos(at);
      frame.current = requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
  }, [buffer, halt]);

  const pause = useCallback(() => {
    if (!playingRef.current) return;
    const context = output.current;
    const at = context ? from.current + (context.currentTime - startedAt.current) : positionRef.current;
    halt();
    setPos(Math.min(at, buffer?.duration ?? at));
  }, [buffer, halt]);

  const seek = useCallback(
    (seconds: number, playAfter?: boolean) => {
      if (!buffer) return;
      const wasPlaying = playingRef.current;
      halt();
      setPos(Math.max(0, Math.min(seconds, buffer.duration)));
      if (playAfter ?? wasPlaying) play();
    },
    [buffer, halt, play],
  );

  return { ready: !!buffer, playing, position, duration: buffer?.duration ?? 0, play, pause, seek };
}
