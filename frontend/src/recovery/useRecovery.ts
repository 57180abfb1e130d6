// The recording page's recovery of interrupted meetings: the clean-up of old records, the
// list of recoverable ones (unsaved, changed between 15 s and 7 days ago, each keeping
// its folder only while the folder holds audio checkpoints), recovery and deletion.
import { useCallback, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { type MeetingRecord, recoveryStore } from "./recoveryStore";
import { type RecoveryOutcome, loadMeetingTranscripts, recoverMeeting as recoverStoredMeeting } from "./recoverMeeting";

export const RECOVERY_MIN_AGE_MS = 15_000;
export const RECOVERY_MAX_AGE_MS = 604_800_000;
export const OLD_MEETING_DAYS = 7;
export const SAVED_MEETING_HOURS = 24;

async function keepFolderWithCheckpoints(record: MeetingRecord): Promise<MeetingRecord> {
  if (!record.folderPath) return record;
  try {
    if (await call("has_audio_checkpoints", { meetingFolder: record.folderPath })) return record;
  } catch (error) {
    console.error("[Recovery] Failed to check for audio checkpoints:", errorText(error));
  }
  const { folderPath: _dropped, ...rest } = record;
  return rest;
}

// The unsaved records changed within the offered window, newest first.
export async function findRecoverableMeetings(now = Date.now()): Promise<MeetingRecord[]> {
  const records = await recoveryStore.getAllMeetings();
  const offered = records.filter(
    (record) => record.lastUpdated > now - RECOVERY_MAX_AGE_MS && record.lastUpdated < now - RECOVERY_MIN_AGE_MS,
  );
  return Promise.all(offered.map(keepFolderWithCheckpoints));
}

export interface RecoveryValue {
  recoverableMeetings: MeetingRecord[];
  // Deletes old and saved records, then lists the recoverable ones.
  cleanUpAndCheck: () => Promise<void>;
  checkForRecoverableTranscripts: () => Promise<void>;
  recoverMeeting: (meetingId: string) => Promise<RecoveryOutcome>;
  loadMeetingTranscripts: typeof loadMeetingTranscripts;
  deleteRecoverableMeeting: (meetingId: string) => Promise<void>;
}

export function useRecovery(): RecoveryValue {
  const [recoverableMeetings, setRecoverable] = useState<MeetingRecord[]>([]);

  const checkForRecoverableTranscripts = useCallback(async () => {
    try {
      setRecoverable(await findRecoverableMeetings());
    } catch (error) {
      console.error("[Recovery] Failed to check for recoverable meetings:", errorText(error));
      setRecoverable([]);
    }
  }, []);

  const cleanUpAndCheck = useCallback(async () => {
    await recoveryStore.deleteOldMeetings(OLD_MEETING_DAYS).catch((error) => console.error("[Recovery]", error));
    await recoveryStore.deleteSavedMeetings(SAVED_MEETING_HOURS).catch((error) => console.error("[Recovery]", error));
    await checkForRecoverableTranscripts();
  }, [checkForRecoverableTranscripts]);

  const recoverMeeting = useCallback(async (meetingId: string) => {
    const outcome = await recoverStoredMeeting(meetingId);
    setRecoverable((list) => list.filter((record) => record.meetingId !== meetingId));
    return outcome;
  }, []);

  const deleteRecoverableMeeting = useCallback(async (meetingId: string) => {
    try {
      await recoveryStore.deleteMeeting(meetingId);
      setRecoverable((list) => list.filter((record) => record.meetingId !== meetingId));
    } catch (error) {
      console.error("[Recovery] Failed to delete meeting:", errorText(error));
      throw error;
    }
  }, []);

  return {
    recoverableMeetings,
    cleanUpAndCheck,
    checkForRecoverableTranscripts,
    recoverMeeting,
    loadMeetingTranscripts,
    deleteRecoverableMeeting,
  };
}
