// Many stored meetings on a real test host, as a long-time user has them: saved through
// the back end (`api_save_transcript`), then spread back in time in its SQLite file,
// newest first, meeting i held i × `spacingHours` ago.
import { execFile } from "node:child_process";
import { rm, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface MeetingSet {
  count: number;
  spacingHours: number;
  title: (i: number) => string;
  // The number of segments of meeting i.
  segments: (i: number) => number;
}

// `count` segments of four seconds each, 3.5 s of them spoken.
export function segmentLines(count: number) {
  return Array.from({ length: count }, (_, n) => ({
    id: `s${n}`,
    text: `Line ${n} of what was said about the plans, the budget and who does what next`,
    timestamp: new Date().toISOString(),
    audio_start_time: n * 4,
    audio_end_time: n * 4 + 3.5,
    duration: 3.5,
  }));
}

// Stores the set and answers the meetings' ids, newest first. The database must exist.
export async function storeMeetings(invoke: Invoke, dataDir: string, set: MeetingSet): Promise<string[]> {
  const ids: string[] = [];
  for (let i = 0; i < set.count; i++) {
    const saved = (await invoke("api_save_transcript", { meetingTitle: set.title(i), transcripts: segmentLines(set.segments(i)) })) as {
      meeting_id: string;
    };
    ids.push(saved.meeting_id);
  }
  const now = Date.now();
  const quote = (text: string) => `'${text.replace(/'/g, "''")}'`;
  const updates = ids.map((id, i) => {
    const at = quote(new Date(now - i * set.spacingHours * 3_600_000).toISOString());
    return `UPDATE meetings SET created_at = ${at}, updated_at = ${at} WHERE id = ${quote(id)};`;
  });
  const script = join(dataDir, "spread-meetings.sql");
  await writeFile(script, `BEGIN;\n${updates.join("\n")}\nCOMMIT;\n`);
  try {
    await promisify(execFile)("sqlite3", [join(dataDir, "meeting_minutes.sqlite"), `.read ${script}`]);
  } finally {
    await rm(script, { force: true });
  }
  return ids;
}
