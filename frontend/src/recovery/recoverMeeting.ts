// Recovering an interrupted meeting: the stored record and its transcript lines, the
// audio rebuilt from the folder's checkpoints, the meeting saved through the ordinary
// save command, the record marked saved and the checkpoints removed (kept when some of
// them could not be read or were kept aside). `isIncomplete` tells a rebuilt audio that misses some of the
// recording (silence in the place of what could not be read, seconds never saved). A record with a
// folder but no lines (the post-call mode keeps no lines in the front end) is saved
// without lines and its audio transcribed afterwards, so its audio is not lost.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { AudioRecoveryResult, TranscriptLine } from "@/bridge/recordingRecords";
import { type TranscriptRecord, recoveryStore } from "./recoveryStore";

export const RECOVERY_SAMPLE_RATE = 48_000;

export interface RecoveryOutcome {
  success: true;
  audioRecoveryStatus: AudioRecoveryResult;
  meetingId: string;
  // True when the meeting had no lines and its audio is being transcribed now.
  transcribing: boolean;
}

const orZero = (value: number | null | undefined) => (typeof value === "number" ? value : 0);

// True when the audio recovered lacks some of the recording, or none of it could be saved.
export function isIncomplete(audio: AudioRecoveryResult): boolean {
  return orZero(audio.silent_seconds) > 0 || orZero(audio.unsaved_seconds) > 0;
}

// The meeting's stored lines, ordered by `sequence_id`; empty on failure.
export async function loadMeetingTranscripts(meetingId: string): Promise<TranscriptRecord[]> {
  try {
    const records = await recoveryStore.getTranscripts(meetingId);
    return [...records].sort((a, b) => orZero(a.sequence_id) - orZero(b.sequence_id));
  } catch (error) {
    console.error("[Recovery] Failed to load transcripts:", errorText(error));
    return [];
  }
}

// The lines as the save command takes them.
export function linesForSaving(records: readonly TranscriptRecord[], now = Date.now()): TranscriptLine[] {
  return records.map((record, index) => ({
    id: record.id !== undefined ? String(record.id) : `${now}-${index}`,
    text: record.text,
    timestamp: record.timestamp,
    sequence_id: typeof record.sequence_id === "number" ? record.sequence_id : index,
    chunk_start_time: record.chunk_start_time,
    is_partial: record.is_partial ?? false,
    confidence: record.confidence,
    audio_start_time: record.audio_start_time,
    audio_end_time: record.audio_end_time,
    duration: record.duration,
  }));
}

async function recoverAudio(folder: string | undefined): Promise<AudioRecoveryResult> {
  if (!folder) {
    return { status: "none", chunk_count: 0, estimated_duration_seconds: 0, message: "No folder path available" };
  }
  try {
    return await call("recover_audio_from_checkpoints", { meetingFolder: folder, sampleRate: RECOVERY_SAMPLE_RATE });
  } catch (error) {
    const message = errorText(error);
    return { status: "failed", chunk_count: 0, estimated_duration_seconds: 0, message: message || "Unknown error" };
  }
}

// Recovers the meeting `meetingId` of the recovery store. Rejects, with nothing marked
// saved, when its record is gone, when it has neither lines nor recoverable audio, or when
// the save fails.
export async function recoverMeeting(meetingId: string): Promise<RecoveryOutcome> {
  try {
    const record = await recoveryStore.getMeetingMetadata(meetingId);
    if (!record) throw new Error("Meeting metadata not found");
    const records = await loadMeetingTranscripts(meetingId);
    const folder = record.folderPath || undefined;
    if (records.length === 0 && !folder) throw new Error("No transcripts found for this meeting");

    const audio = await recoverAudio(folder);
    const audioOnly = records.length === 0;
    if (audioOnly && audio.status === "failed") throw new Error("No transcripts found for this meeting");
    // None of its audio reached a file (the folder has no audio.mp4 either): the answer
    // says how much was lost, or that it cannot tell.
    if (audioOnly && audio.status === "none" && (orZero(audio.unsaved_seconds) > 0 || audio.unsaved_unknown)) {
      throw new Error(audio.message);
    }

    const answer = await call("api_save_transcript", {
      meetingTitle: record.title,
      transcripts: linesForSaving(records),
      folderPath: folder ?? null,
    });
    const newId = answer?.meeting_id;
    if (!newId) throw new Error("No meeting ID received from save operation");
    await recoveryStore.markMeetingSaved(meetingId);

    // Checkpoints the rebuild could not read, and files it kept aside, stay in the folder,
    // and the rest with them.
    if (folder && audio.status !== "failed" && !audio.unreadable_chunk_count && !audio.set_aside_chunk_count) {
      await call("cleanup_checkpoints", { meetingFolder: folder }).catch((error) =>
        console.warn("[Recovery] Failed to clean up checkpoints (harmless):", errorText(error)),
      );
    }
    if (audioOnly && folder) {
      call("start_retranscription_command", {
        meetingId: newId,
        meetingFolderPath: folder,
        language: null,
        model: null,
        provider: "parakeet",
      }).catch((error) => console.error("[Recovery] Failed to start transcribing the recovered audio:", errorText(error)));
    }
    return { success: true, audioRecoveryStatus: audio, meetingId: newId, transcribing: audioOnly };
  } catch (error) {
    console.error("[Recovery] Failed to recover meeting:", errorText(error));
    throw error;
  }
}
