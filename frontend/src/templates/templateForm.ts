// The template as the editor holds it, and the pure steps around the form: the table
// row format made from columns, turning an old list-with-table-rows into a table on
// opening, adding a column, and the normalised template that is validated and saved.

export type SectionFormat = "paragraph" | "list" | "table" | "string";

export interface TemplateSection {
  title: string;
  instruction: string;
  format: SectionFormat | string;
  columns?: string[];
  item_format?: string;
  [field: string]: unknown;
}

export interface HeaderField {
  label: string;
  value: string;
}

export interface TemplateHeader {
  layout?: "lines" | "table" | string;
  fields: HeaderField[];
  [field: string]: unknown;
}

export interface Template {
  name: string;
  description: string;
  sections: TemplateSection[];
  header?: TemplateHeader;
  [field: string]: unknown;
}

export const MAX_COLUMNS = 8;
export const MAX_HEADER_FIELDS = 12;

// "| **A** | **B** |" and under it "| --- | --- |".
export function tableItemFormat(columns: string[]): string {
  const names = columns.map((name) => `**${name}**`).join(" | ");
  const rule = columns.map(() => "---").join(" | ");
  return `| ${names} |\n| ${rule} |`;
}

// The cells of the first line of a table row format: split at "|", "**" removed,
// trimmed, empty cells dropped.
export function columnsOfItemFormat(itemFormat: string): string[] {
  const firstLine = itemFormat.trim().split("\n")[0] ?? "";
  return firstLine
    .split("|")
    .map((cell) => cell.replaceAll("**", "").trim())
    .filter((cell) => cell.length > 0);
}

// What the editor opens: a "list" section without columns whose row format starts with
// "|" becomes a "table" section with that format's columns.
export function templateForEditing(template: Template): Template {
  return {
    ...template,
    sections: template.sections.map((section) => {
      const format = section.item_format?.trim() ?? "";
      if (section.format === "list" && !section.columns?.length && format.startsWith("|")) {
        return { ...section, format: "table", columns: columnsOfItemFormat(format) };
      }
      return section;
    }),
  };
}

// The columns after adding `text`: every "|" removed and trimmed; unchanged when that
// leaves nothing or the section has its 8 columns.
export function withColumnAdded(columns: string[], text: string): string[] {
  const name = text.replaceAll("|", "").trim();
  if (!name || columns.length >= MAX_COLUMNS) return columns;
  return [...columns, name];
}

function normaliseSection(section: TemplateSection): TemplateSection {
  if (section.format === "table") {
    const columns = (section.columns ?? []).map((c) => c.trim()).filter((c) => c.length > 0);
    return { ...section, columns, item_format: tableItemFormat(columns) };
  }
  const { columns, ...rest } = section;
  if (columns?.length && rest.item_format?.trim().startsWith("|")) {
    const { item_format: _dropped, ...plain } = rest;
    return plain;
  }
  return rest;
}

// The template as it is validated and saved: table sections carry their trimmed
// columns and the row format made from them; other sections carry no columns (and no
// table row format when they had columns); header fields with a blank label are
// dropped, and a header without fields is dropped.
export function normaliseTemplate(template: Template): Template {
  const { header, ...rest } = template;
  const result: Template = { ...rest, sections: template.sections.map(normaliseSection) };
  const fields = (header?.fields ?? []).filter((field) => field.label.trim().length > 0);
  if (header && fields.length > 0) result.header = { ...header, layout: header.layout ?? "lines", fields };
  return result;
}

export function newTemplate(): Template {
  return {
    name: "New template",
    description: "Describe when to use this template",
    sections: [{ title: "Summary", instruction: "Provide a concise overview of the meeting", format: "paragraph" }],
  };
}

export function newSection(): TemplateSection {
  return { title: "New section", instruction: "What should this section contain?", format: "list" };
}

// The list with the item at `index` swapped with its neighbour; unchanged past an end.
export function moved<T>(items: T[], index: number, by: -1 | 1): T[] {
  const other = index + by;
  if (index < 0 || index >= items.length || other < 0 || other >= items.length) return items;
  const next = [...items];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}
