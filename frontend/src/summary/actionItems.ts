// Which action items of a meeting are done: a JSON object of block ids in the web
// view's local storage, under "vl:actionItemDone:" and the meeting id. The key is removed
// once nothing is done; storage failures leave the state to the page's lifetime.
import { readLocal, writeLocal } from "@/lib/storage";

export const ACTION_ITEM_KEY_PREFIX = "vl:actionItemDone:";

export type DoneItems = Record<string, true>;

export function readDoneItems(meetingId: string): DoneItems {
  const raw = readLocal(ACTION_ITEM_KEY_PREFIX + meetingId);
  if (!raw) return {};
  try {
    const value: unknown = JSON.parse(raw);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    const done: DoneItems = {};
    for (const [id, flag] of Object.entries(value)) if (flag === true) done[id] = true;
    return done;
  } catch {
    return {};
  }
}

export function toggleDoneItem(meetingId: string, done: DoneItems, blockId: string, checked: boolean): DoneItems {
  const next: DoneItems = { ...done };
  if (checked) next[blockId] = true;
  else delete next[blockId];
  writeLocal(ACTION_ITEM_KEY_PREFIX + meetingId, Object.keys(next).length > 0 ? JSON.stringify(next) : null);
  return next;
}
