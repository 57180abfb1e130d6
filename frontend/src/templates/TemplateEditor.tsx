// The template editor: name, description, the optional header block and the sections,
// validated by the back end 400 ms after the last change; "Save template" stores the
// normalised template (new and duplicated ones under an id made from the name).
import { ArrowDown, ArrowUp, ChevronRight, Plus, Trash2, X } from "lucide-react";
import { Collapsible } from "radix-ui";
import { useEffect, useMemo, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Textarea } from "@/components/ui/textarea";
import { TEMPLATE_VALIDATION_DELAY_MS } from "@/config";
import { useLatestRequest } from "@/lib/latestRequest";
import { toast } from "@/notices/notices";
import { templateSlug, uniqueTemplateId } from "./templateIds";
import {
  MAX_COLUMNS,
  MAX_HEADER_FIELDS,
  type Template,
  type TemplateSection,
  moved,
  newSection,
  normaliseTemplate,
  templateForEditing,
  withColumnAdded,
} from "./templateForm";

// What the editor opens: the template and its id (null for a new or duplicated one).
export interface EditorSubject {
  template: Template;
  id: string | null;
}

interface Props {
  subject: EditorSubject;
  takenIds: string[];
  onClose: () => void;
  onSaved: () => void;
}

const FORMATS = [
  { value: "paragraph", label: "Paragraph" },
  { value: "list", label: "List" },
  { value: "table", label: "Table" },
  { value: "string", label: "Line" },
];

export function TemplateEditor({ subject, takenIds, onClose, onSaved }: Props) {
  const [template, setTemplate] = useState<Template>(() => templateForEditing(subject.template));
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [columnText, setColumnText] = useState<Record<number, string>>({});
  const normalised = useMemo(() => normaliseTemplate(template), [template]);
  // Each change restarts the wait, so only the last state is sent; checks sent earlier
  // may still be out, and only the answer for the latest edit sets or clears the error
  // line: an edit makes every earlier check's answer stale, even before its own goes out.
  const validation = useLatestRequest();
  useEffect(() => {
    const isLatest = validation.begin();
    const timer = setTimeout(() => {
      call("api_validate_template", { templateJson: JSON.stringify(normalised) }).then(
        () => isLatest() && setError(""),
        (failure) => isLatest() && setError(errorText(failure) || "This template is not valid yet"),
      );
    }, TEMPLATE_VALIDATION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [normalised, validation]);

  const setSections = (change: (sections: TemplateSection[]) => TemplateSection[]) =>
    setTemplate((prev) => ({ ...prev, sections: change(prev.sections) }));
  const editSection = (index: number, change: Partial<TemplateSection>) =>
    setSections((sections) => sections.map((s, i) => (i === index ? { ...s, ...change } : s)));
  const fields = template.header?.fields ?? [];
  const setFields = (next: typeof fields) =>
    setTemplate((prev) => ({ ...prev, header: { ...(prev.header ?? {}), layout: prev.header?.layout ?? "lines", fields: next } }));

  const addColumn = (index: number) => {
    const text = columnText[index] ?? "";
    setSections((sections) => sections.map((s, i) => (i === index ? { ...s, columns: withColumnAdded(s.columns ?? [], text) } : s)));
    setColumnText((prev) => ({ ...prev, [index]: "" }));
  };

  const save = async () => {
    setSaving(true);
    const id = subject.id ?? uniqueTemplateId(templateSlug(normalised.name), takenIds);
    try {
      await call("api_save_custom_template", { templateId: id, templateJson: JSON.stringify(normalised, null, 2) });
      toast.success(`Template "${normalised.name}" saved`);
      onSaved();
    } catch (failure) {
      setError(errorText(failure) || "Failed to save template");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      {/* Only the form scrolls: the title, the error line and the buttons stay in view
          however long the template grows. */}
      <DialogContent aria-describedby={undefined} className="flex max-h-[90vh] max-w-2xl flex-col" data-template-editor="">
        <DialogHeader>
          <DialogTitle>{subject.id ? "Edit template" : "New template"}</DialogTitle>
        </DialogHeader>
        <div className="-mx-1 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1 pb-1" data-template-form="">
          <label className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">Name</span>
            <Input aria-label="Name" value={template.name} onChange={(e) => setTemplate((p) => ({ ...p, name: e.target.value }))} />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">Description</span>
            <Input aria-label="Description" value={template.description} onChange={(e) => setTemplate((p) => ({ ...p, description: e.target.value }))} />
          </label>

          <Collapsible.Root defaultOpen={fields.length > 0} className="rounded-md border border-border p-3">
            <Collapsible.Trigger className="group flex w-full items-center gap-1 text-sm font-medium">
              <ChevronRight className="size-4 transition-transform group-data-[state=open]:rotate-90" />
              Header block
              <span className="ml-2 text-xs text-muted">
                {fields.length === 0 ? "optional" : fields.length === 1 ? "1 field" : `${fields.length} fields`}
              </span>
            </Collapsible.Trigger>
            <Collapsible.Content className="mt-2 flex flex-col gap-2">
              <p className="text-xs text-muted">
                Fixed lines placed above every summary, exactly as written. The app fills in <code>{"{{date}}"}</code>, <code>{"{{time}}"}</code>,{" "}
                <code>{"{{title}}"}</code> and <code>{"{{attendees}}"}</code>. Leave a value empty to get a blank to complete by hand.
              </p>
              {fields.map((field, index) => (
                <div key={index} className="flex items-center gap-2" data-header-field={index}>
                  <Input
                    aria-label="Label"
                    placeholder="Label, e.g. Project"
                    value={field.label}
                    onChange={(e) => setFields(fields.map((f, i) => (i === index ? { ...f, label: e.target.value } : f)))}
                  />
                  <Input
                    aria-label="Value"
                    placeholder="Value or {{date}}"
                    value={field.value}
                    onChange={(e) => setFields(fields.map((f, i) => (i === index ? { ...f, value: e.target.value } : f)))}
                  />
                  <Button variant="ghost" size="icon" aria-label="Move up" disabled={index === 0} onClick={() => setFields(moved(fields, index, -1))}>
                    <ArrowUp />
                  </Button>
                  <Button variant="ghost" size="icon" aria-label="Remove field" onClick={() => setFields(fields.filter((_, i) => i !== index))}>
                    <X />
                  </Button>
                </div>
              ))}
              <div className="flex items-center gap-2">
                <Button
                  variant="outline"
                  size="sm"
                  disabled={fields.length >= MAX_HEADER_FIELDS}
                  onClick={() => setFields([...fields, { label: "", value: "" }])}
                >
                  <Plus />
                  Add field
                </Button>
                {fields.length > 0 && (
                  <Select
                    value={template.header?.layout ?? "lines"}
                    onValueChange={(layout) => setTemplate((p) => ({ ...p, header: { ...(p.header ?? { fields: [] }), layout } }))}
                  >
                    <SelectTrigger aria-label="Header layout" className="w-40">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      <SelectItem value="lines">As lines</SelectItem>
                      <SelectItem value="table">As a table</SelectItem>
                    </SelectContent>
                  </Select>
                )}
              </div>
            </Collapsible.Content>
          </Collapsible.Root>

          <div className="flex flex-col gap-3">
            <span className="text-sm font-medium">Sections</span>
            {template.sections.map((section, index) => (
              <div key={index} className="flex flex-col gap-2 rounded-md border border-border p-3" data-section={index}>
                <div className="flex items-center gap-2">
                  <Input
                    aria-label="Section title"
                    placeholder="Section title"
                    value={section.title}
                    onChange={(e) => editSection(index, { title: e.target.value })}
                  />
                  <Select value={section.format} onValueChange={(format) => editSection(index, { format })}>
                    <SelectTrigger aria-label="Format" className="w-36">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      {FORMATS.map((f) => (
                        <SelectItem key={f.value} value={f.value}>
                          {f.label}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                  <Button variant="ghost" size="icon" aria-label="Move section up" disabled={index === 0} onClick={() => setSections((s) => moved(s, index, -1))}>
                    <ArrowUp />
                  </Button>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label="Move section down"
                    disabled={index === template.sections.length - 1}
                    onClick={() => setSections((s) => moved(s, index, 1))}
                  >
                    <ArrowDown />
                  </Button>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label="Remove section"
                    disabled={template.sections.length <= 1}
                    onClick={() => setSections((s) => s.filter((_, i) => i !== index))}
                  >
                    <Trash2 />
                  </Button>
                </div>
                <Textarea
                  rows={2}
                  aria-label="Instruction"
                  placeholder="What the AI should put in this section"
                  value={section.instruction}
                  onChange={(e) => editSection(index, { instruction: e.target.value })}
                />
                {section.format === "table" && (
                  <div className="flex flex-col gap-1.5" data-columns="">
                    <span className="text-xs font-medium">Columns</span>
                    <div className="flex flex-wrap items-center gap-1.5">
                      {(section.columns ?? []).map((column, c) => (
                        <span key={`${column}-${c}`} className="flex items-center gap-1 rounded-full bg-accent-soft px-2 py-0.5 text-xs" data-column="">
                          {column}
                          <button
                            type="button"
                            aria-label={`Remove column ${column}`}
                            onClick={() => editSection(index, { columns: (section.columns ?? []).filter((_, i) => i !== c) })}
                          >
                            <X className="size-3" />
                          </button>
                        </span>
                      ))}
                      {(section.columns?.length ?? 0) < MAX_COLUMNS && (
                        <Input
                          aria-label="Add column"
                          placeholder="Add column, press Enter"
                          className="h-7 w-48 text-xs"
                          value={columnText[index] ?? ""}
                          onChange={(e) => setColumnText((prev) => ({ ...prev, [index]: e.target.value }))}
                          onKeyDown={(e) => {
                            if (e.key === "Enter") {
                              e.preventDefault();
                              addColumn(index);
                            }
                          }}
                          onBlur={() => (columnText[index] ?? "").trim() && addColumn(index)}
                        />
                      )}
                    </div>
                    <p className="text-xs text-muted">One row per item. Larger models fill tables more reliably than the smallest built-in one.</p>
                  </div>
                )}
              </div>
            ))}
            <Button variant="outline" size="sm" className="self-start" onClick={() => setSections((s) => [...s, newSection()])}>
              <Plus />
              Add section
            </Button>
          </div>
        </div>
        {error && (
          <p role="alert" className="text-sm text-red-600" data-template-error="">
            {error}
          </p>
        )}
        <DialogFooter data-template-footer="">
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={saving || Boolean(error)} onClick={() => void save()}>
            {saving ? "Saving…" : "Save template"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
