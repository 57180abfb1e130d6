// Ids of new and duplicated templates: made from the name, unique in the current list.

const MAX_ID_LENGTH = 48;
const FALLBACK_ID = "custom_template";

// The name in lower case with every run of other characters than a-z and 0-9 turned
// into "_", without "_" at either end, at most 48 characters; "custom_template" when
// nothing is left.
export function templateSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .slice(0, MAX_ID_LENGTH);
  return slug || FALLBACK_ID;
}

// `id` when no listed template has it, else `id_n` for the first free n from 2 to 99,
// else `id_` + the time in milliseconds.
export function uniqueTemplateId(id: string, takenIds: Iterable<string>, now: () => number = Date.now): string {
  const taken = new Set(takenIds);
  if (!taken.has(id)) return id;
  for (let n = 2; n <= 99; n++) {
    const candidate = `${id}_${n}`;
    if (!taken.has(candidate)) return candidate;
  }
  return `${id}_${now()}`;
}
