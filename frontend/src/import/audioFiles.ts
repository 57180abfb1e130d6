// The audio and video files an import accepts, and how a chosen file is described.

// Extensions in their display order, with their display names.
export const AUDIO_FORMATS: readonly { extension: string; name: string }[] = [
  { extension: "mp4", name: "MP4" },
  { extension: "m4a", name: "M4A" },
  { extension: "wav", name: "WAV" },
  { extension: "mp3", name: "MP3" },
  { extension: "flac", name: "FLAC" },
  { extension: "ogg", name: "OGG" },
  { extension: "aac", name: "AAC" },
  { extension: "mkv", name: "MKV" },
  { extension: "webm", name: "WebM" },
  { extension: "wma", name: "WMA" },
];

// "MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA".
export const FORMATS_LINE = AUDIO_FORMATS.map((format) => format.name).join(", ");

// The line under the empty file choice.
export const FILE_CHOICE_FORMATS_LINE = "MP4, WAV, MP3, FLAC, OGG, MKV, WebM, WMA";

const EXTENSIONS = new Set(AUDIO_FORMATS.map((format) => format.extension));

// True when the text after the path's last "." is an accepted extension, in any case.
export function isAudioPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

// The first dropped path an import accepts, or null.
export function firstAudioPath(paths: readonly string[]): string | null {
  return paths.find(isAudioPath) ?? null;
}

// 3725 → "1:02:05", 65 → "1:05" (whole seconds).
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// 512 → "512 B", 1536 → "1.5 KB", in powers of 1,024 up to GB.
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}
