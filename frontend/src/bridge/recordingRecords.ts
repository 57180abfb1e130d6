// Records of the recording commands and events: devices, the live transcript's updates
// and history, the transcription status, saving a meeting, its post-call transcription
// and the audio recovered from checkpoints.

// One entry of `get_audio_devices`.
export type { AudioDevice } from "./records";

// Payload of "transcript-update".
export interface TranscriptUpdate {
  text: string;
  timestamp: string;
  source?: string;
  sequence_id?: number | null;
  chunk_start_time?: number | null;
  is_partial?: boolean;
  confidence?: number | null;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
  duration?: number | null;
}

// One line of `get_transcript_history`.
export interface HistorySegment {
  id: string;
  text: string;
  audio_start_time: number;
  audio_end_time: number;
  duration: number;
  display_time: string;
  confidence: number | null;
  sequence_id: number;
}

// A transcript line sent to `api_save_transcript`.
export interface TranscriptLine {
  id: string;
  text: string;
  timestamp: string;
  sequence_id?: number | null;
  chunk_start_time?: number | null;
  is_partial?: boolean;
  confidence?: number | null;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
  duration?: number | null;
}

export interface SaveTranscriptAnswer {
  status?: string;
  message?: string;
  meeting_id?: string;
}

export interface TranscriptionStatus {
  is_processing: boolean;
  chunks_in_queue: number;
  last_activity_ms: number;
}

export interface AudioRecoveryResult {
  status: "success" | "failed" | "none" | string;
  chunk_count: number;
  estimated_duration_seconds: number;
  message: string;
  audio_file_path?: string | null;
  // Checkpoints that could not be read: left out of the audio and kept in the folder.
  unreadable_chunk_count?: number;
  // Seconds of the recovered audio that are silence in the place of audio that is missing
  // or could not be read.
  silent_seconds?: number;
  // Seconds at the end of the recording that are in no file: never written (a quit on a
  // full disk, a kill), or in checkpoints that are missing.
  unsaved_seconds?: number;
  // Files kept in the folder and not joined as not of this recording: a second copy of a
  // checkpoint that differs from the one joined, a number it could not reach.
  set_aside_chunk_count?: number;
  // True when how much of the recording was never saved cannot be told (its recovery
  // record cannot be read, or is not this recording's).
  unsaved_unknown?: boolean;
}

export interface TranscriptionErrorPayload {
  error?: string;
  userMessage?: string;
  actionable?: boolean;
}

export interface RetranscriptionCompletePayload {
  meeting_id?: string;
  segments_count?: number;
}

export interface RetranscriptionErrorPayload {
  meeting_id?: string;
  error?: string;
}
