// Stored summaries for the browser tests, written into the test host's SQLite file.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Session } from "./session";

// A summary stored as a finished run leaves it (`api_save_meeting_summary` only replaces
// the result of a run that exists): its run record and transcript record.
export async function storeSummary(session: Session, id: string, summary: unknown): Promise<void> {
  const now = new Date().toISOString();
  const text = (value: string) => `'${value.replace(/'/g, "''")}'`;
  await promisify(execFile)("sqlite3", [
    join(session.host.dataDir, "meeting_minutes.sqlite"),
    `INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES (${text(id)}, 'x', 'ollama', 'gemma3:1b', ${text(now)});` +
      `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (${text(id)}, 'completed', ${text(now)}, ${text(now)}, ${text(JSON.stringify(summary))});`,
  ]);
}
