// The recovery store of a page under test, read and written with the browser's own
// IndexedDB: records are put in as an interrupted recording would have left them.
import type { Page } from "playwright-core";

export interface SeedMeeting {
  meetingId: string;
  title: string;
  startTime: number;
  lastUpdated: number;
  transcriptCount: number;
  savedToSQLite: boolean;
  folderPath?: string;
}

export interface SeedLine {
  meetingId: string;
  text: string;
  sequence_id: number;
  audio_start_time: number;
}

// Opens (creating when needed) the store as the page does, then runs `body` in the page.
const OPEN = `
  const open = () => new Promise((resolve, reject) => {
    const request = indexedDB.open("VelmoraRecoveryDB", 1);
    request.onupgradeneeded = () => {
      const db = request.result;
      const meetings = db.createObjectStore("meetings", { keyPath: "meetingId" });
      meetings.createIndex("lastUpdated", "lastUpdated");
      meetings.createIndex("savedToSQLite", "savedToSQLite");
      const transcripts = db.createObjectStore("transcripts", { keyPath: "id", autoIncrement: true });
      transcripts.createIndex("meetingId", "meetingId");
      transcripts.createIndex("storedAt", "storedAt");
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const done = (tx) => new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
  const all = (request) => new Promise((resolve, reject) => { request.onsuccess = () => resolve(request.result); request.onerror = () => reject(request.error); });
`;

export async function seedRecovery(page: Page, meetings: SeedMeeting[], lines: SeedLine[] = []): Promise<void> {
  await page.evaluate(
    `(async () => { ${OPEN}
      const db = await open();
      const tx = db.transaction(["meetings", "transcripts"], "readwrite");
      for (const m of ${JSON.stringify(meetings)}) tx.objectStore("meetings").put(m);
      for (const l of ${JSON.stringify(lines)}) tx.objectStore("transcripts").add({ ...l, timestamp: "", storedAt: Date.now() });
      await done(tx);
      db.close();
    })()`,
  );
}

export async function recoveryMeetings(page: Page): Promise<SeedMeeting[]> {
  return (await page.evaluate(
    `(async () => { ${OPEN}
      const db = await open();
      const list = await all(db.transaction("meetings").objectStore("meetings").getAll());
      db.close();
      return list;
    })()`,
  )) as SeedMeeting[];
}

export async function clearRecovery(page: Page): Promise<void> {
  await page.evaluate(
    `(async () => { ${OPEN}
      const db = await open();
      const tx = db.transaction(["meetings", "transcripts"], "readwrite");
      tx.objectStore("meetings").clear();
      tx.objectStore("transcripts").clear();
      await done(tx);
      db.close();
    })()`,
  );
}
