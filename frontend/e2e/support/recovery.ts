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

// The tab's mark that the recovery dialog was shown (the page keeps it in sessionStorage,
// which outlives a reload), and a request from the test to forget it on the next load.
const DIALOG_SHOWN_MARK = "recovery_dialog_shown";
const FORGET_MARK_REQUEST = "velmora-test.forget-recovery-dialog-mark";
const pagesThatForget = new WeakSet<Page>();

// Reloads the page as a new window would open it: without the mark. The recording page
// checks the store whenever its state settles, so the document being left may still
// offer what the test just seeded and set the mark until the moment it unloads; taking
// the mark away beforehand is not enough. The new document drops it itself, before any
// of the page's scripts run.
export async function reloadWithoutDialogMark(page: Page): Promise<void> {
  if (!pagesThatForget.has(page)) {
    pagesThatForget.add(page);
    await page.addInitScript(
      ([request, mark]) => {
        if (window.sessionStorage.getItem(request) === null) return;
        window.sessionStorage.removeItem(request);
        window.sessionStorage.removeItem(mark);
      },
      [FORGET_MARK_REQUEST, DIALOG_SHOWN_MARK],
    );
  }
  await page.evaluate((request) => window.sessionStorage.setItem(request, "1"), FORGET_MARK_REQUEST);
  await page.reload();
}
