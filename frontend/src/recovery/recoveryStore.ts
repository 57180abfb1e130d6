// The recovery store: a copy of every recording's title, folder and transcript updates in
// the web view's IndexedDB ("VelmoraRecoveryDB"), kept until the meeting is in the
// database, so an interrupted meeting can be recovered later. Reads that fail answer
// empty; writes that fail are logged. One shared instance (`recoveryStore`).
import { type DBSchema, type IDBPDatabase, openDB } from "idb";
import type { TranscriptUpdate } from "@/transcript/transcriptEntries";

export const RECOVERY_DB_NAME = "VelmoraRecoveryDB";
export const RECOVERY_DB_VERSION = 1;

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

export interface MeetingRecord {
  meetingId: string;
  title: string;
  startTime: number;
  lastUpdated: number;
  transcriptCount: number;
  savedToSQLite: boolean;
  folderPath?: string;
}

export interface TranscriptRecord extends TranscriptUpdate {
  id?: number;
  meetingId: string;
  storedAt: number;
}

interface RecoverySchema extends DBSchema {
  meetings: {
    key: string;
    value: MeetingRecord;
    indexes: { lastUpdated: number; savedToSQLite: number };
  };
  transcripts: {
    key: number;
    value: TranscriptRecord;
    indexes: { meetingId: string; storedAt: number };
  };
}

type Database = IDBPDatabase<RecoverySchema>;

const orZero = (value: number | null | undefined) => (typeof value === "number" ? value : 0);

export class RecoveryStore {
  private opening: Promise<Database> | null = null;

  // `now` is the clock of every time the store writes or compares.
  constructor(
    private readonly name = RECOVERY_DB_NAME,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Opens the database, creating its stores and indexes when missing; callers during an
  // opening share it. Rejects (logged) when the web view refuses the database.
  init(): Promise<Database> {
    this.opening ??= openDB<RecoverySchema>(this.name, RECOVERY_DB_VERSION, {
      upgrade(db) {
        if (!db.objectStoreNames.contains("meetings")) {
          const meetings = db.createObjectStore("meetings", { keyPath: "meetingId" });
          meetings.createIndex("lastUpdated", "lastUpdated", { unique: false });
          // Booleans are no valid index keys; the index is kept for its name.
          meetings.createIndex("savedToSQLite", "savedToSQLite", { unique: false });
        }
        if (!db.objectStoreNames.contains("transcripts")) {
          const transcripts = db.createObjectStore("transcripts", { keyPath: "id", autoIncrement: true });
          transcripts.createIndex("meetingId", "meetingId", { unique: false });
          transcripts.createIndex("storedAt", "storedAt", { unique: false });
        }
      },
    }).catch((error: unknown) => {
      this.opening = null;
      console.error("[IndexedDB] Failed to open the recovery store:", error);
      throw error;
    });
    return this.opening;
  }

  async saveMeetingMetadata(record: MeetingRecord): Promise<void> {
    try {
      await (await this.init()).put("meetings", record);
    } catch (error) {
      console.error("[IndexedDB] Failed to save meeting metadata:", error);
    }
  }

  async getMeetingMetadata(meetingId: string): Promise<MeetingRecord | null> {
    try {
      return (await (await this.init()).get("meetings", meetingId)) ?? null;
    } catch (error) {
      console.error("[IndexedDB] Failed to read meeting metadata:", error);
      return null;
    }
  }

  // The records not yet saved, newest change first.
  async getAllMeetings(): Promise<MeetingRecord[]> {
    try {
      const all = await (await this.init()).getAll("meetings");
      return all.filter((record) => !record.savedToSQLite).sort((a, b) => b.lastUpdated - a.lastUpdated);
    } catch (error) {
      console.error("[IndexedDB] Failed to list meetings:", error);
      return [];
    }
  }

  async markMeetingSaved(meetingId: string): Promise<void> {
    try {
      const tx = (await this.init()).transaction("meetings", "readwrite");
      const record = await tx.store.get(meetingId);
      if (record) await tx.store.put({ ...record, savedToSQLite: true, lastUpdated: this.now() });
      await tx.done;
    } catch (error) {
      console.error("[IndexedDB] Failed to mark meeting as saved:", error);
    }
  }

  // Deletes the record and all its transcript records in one transaction. Rejects (logged)
  // on failure.
  async deleteMeeting(meetingId: string): Promise<void> {
    try {
      await this.deleteMeetings(await this.init(), [meetingId]);
    } catch (error) {
      console.error("[IndexedDB] Failed to delete meeting:", error);
      throw error;
    }
  }

  // Adds the update, then counts it on its meeting's record, in one transaction.
  async saveTranscript(meetingId: string, update: TranscriptUpdate): Promise<void> {
    try {
      const tx = (await this.init()).transaction(["meetings", "transcripts"], "readwrite");
      const now = this.now();
      const record: TranscriptRecord = { ...update, meetingId, storedAt: now };
      delete record.id;
      await tx.objectStore("transcripts").add(record);
      const meeting = await tx.objectStore("meetings").get(meetingId);
      if (meeting) {
        await tx.objectStore("meetings").put({ ...meeting, lastUpdated: now, transcriptCount: meeting.transcriptCount + 1 });
      }
      await tx.done;
    } catch (error) {
      console.error("[IndexedDB] Failed to save transcript:", error);
    }
  }

  // The meeting's transcript records ordered by `sequence_id` (missing counts as 0).
  async getTranscripts(meetingId: string): Promise<TranscriptRecord[]> {
    try {
      const records = await (await this.init()).getAllFromIndex("transcripts", "meetingId", meetingId);
      return records.sort((a, b) => orZero(a.sequence_id) - orZero(b.sequence_id));
    } catch (error) {
      console.error("[IndexedDB] Failed to read transcripts:", error);
      return [];
    }
  }

  // Deletes every record, saved or not, last changed more than `days` days ago, with its
  // transcripts; answers the number deleted.
  deleteOldMeetings(days: number): Promise<number> {
    const before = this.now() - days * DAY_MS;
    return this.deleteWhere((record) => record.lastUpdated < before, "old");
  }

  // Deletes every saved record marked saved more than `hours` hours ago, with its
  // transcripts; answers the number deleted.
  deleteSavedMeetings(hours: number): Promise<number> {
    const before = this.now() - hours * HOUR_MS;
    return this.deleteWhere((record) => record.savedToSQLite && record.lastUpdated < before, "saved");
  }

  private async deleteWhere(doomed: (record: MeetingRecord) => boolean, what: string): Promise<number> {
    try {
      const db = await this.init();
      const ids = (await db.getAll("meetings")).filter(doomed).map((record) => record.meetingId);
      if (ids.length > 0) await this.deleteMeetings(db, ids);
      return ids.length;
    } catch (error) {
      console.error(`[IndexedDB] Failed to delete ${what} meetings:`, error);
      return 0;
    }
  }

  private async deleteMeetings(db: Database, ids: readonly string[]): Promise<void> {
    const tx = db.transaction(["meetings", "transcripts"], "readwrite");
    const byMeeting = tx.objectStore("transcripts").index("meetingId");
    for (const id of ids) {
      await tx.objectStore("meetings").delete(id);
      for (const key of await byMeeting.getAllKeys(id)) await tx.objectStore("transcripts").delete(key);
    }
    await tx.done;
  }
}

export const recoveryStore = new RecoveryStore();
