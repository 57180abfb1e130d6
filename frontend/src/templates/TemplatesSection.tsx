// "Summary templates": the default template, the list with edit, duplicate, export,
// restore and delete, the load errors, and "New template" / "Import from file".
import { Copy, Download, Pencil, RotateCcw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { emit, errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { TemplateListItem, TemplateLoadError } from "@/bridge/records";
import { SettingsSection } from "@/components/SettingsLayout";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { FALLBACK_TEMPLATE_ID } from "@/config";
import { confirmDialog } from "@/confirm/confirmDialog";
import { toast } from "@/notices/notices";
import { type EditorSubject, TemplateEditor } from "./TemplateEditor";
import { type Template, newTemplate } from "./templateForm";

function badge(item: TemplateListItem): string {
  if (item.isBuiltin) return item.hasCustomFile ? "Customized" : "Built-in";
  return "Custom";
}

export function TemplatesSection({ scrollIntoView }: { scrollIntoView: boolean }) {
  const [templates, setTemplates] = useState<TemplateListItem[]>([]);
  const [errors, setErrors] = useState<TemplateLoadError[]>([]);
  const [defaultId, setDefaultId] = useState<string | null>(null);
  const [subject, setSubject] = useState<EditorSubject | null>(null);
  const anchor = useRef<HTMLDivElement>(null);

  const loadList = useCallback(async () => {
    try {
      setTemplates(await call("api_list_templates"));
      setErrors(await call("api_list_template_errors"));
    } catch {
      toast.error("Failed to load summary templates");
    }
  }, []);

  const refresh = useCallback(async () => {
    await loadList();
    await emit("templates-changed").catch((error) => console.error("[Templates] Failed to announce the change:", errorText(error)));
  }, [loadList]);

  useEffect(() => {
    call("api_get_summary_prompt_config").then(
      (config) => setDefaultId(config.defaultTemplateId),
      () => {},
    );
    void loadList();
  }, [loadList]);

  // Once, when the list first shows (the panel above has laid out by then).
  const scrolled = useRef(false);
  useEffect(() => {
    if (!scrollIntoView || scrolled.current || templates.length === 0) return;
    scrolled.current = true;
    anchor.current?.scrollIntoView({ block: "start" });
  }, [scrollIntoView, templates.length]);

  const nameOf = (id: string) => templates.find((t) => t.id === id)?.name ?? id;

  const chooseDefault = async (id: string) => {
    const previous = defaultId;
    setDefaultId(id);
    try {
      await call("api_save_default_template_id", { templateId: id });
      toast.success("Default template saved", { description: `New summaries start with "${nameOf(id)}"` });
    } catch {
      setDefaultId(previous);
      toast.error("Failed to save default template");
    }
  };

  const openStored = async (item: TemplateListItem, duplicate: boolean) => {
    try {
      const answer = await call("api_get_template_json", { templateId: item.id });
      const template = JSON.parse(answer.json) as Template;
      if (duplicate) setSubject({ template: { ...template, name: `${template.name} (copy)` }, id: null });
      else setSubject({ template, id: item.id });
    } catch {
      toast.error(duplicate ? "Failed to duplicate template" : "Failed to load template");
    }
  };

  const exportTemplate = async (item: TemplateListItem) => {
    try {
      const path = await call("api_export_template", { templateId: item.id });
      if (path) toast.success(`Template "${item.name}" exported`, { description: path });
    } catch {
      toast.error("Failed to export template");
    }
  };

  const importTemplate = async () => {
    try {
      const item = await call("api_import_template");
      if (!item) return;
      toast.success(`Template "${item.name}" imported`);
      await refresh();
    } catch (error) {
      toast.error("Could not import that file", { description: errorText(error) });
    }
  };

  const removeOrRestore = async (item: TemplateListItem) => {
    const restoring = item.isBuiltin;
    const confirmed = await confirmDialog(
      restoring
        ? { title: `Discard your edits to "${item.name}"?`, description: "The built-in version will be restored.", confirmLabel: "Restore" }
        : { title: `Delete the template "${item.name}"?`, description: "This cannot be undone.", confirmLabel: "Delete", destructive: true },
    );
    if (!confirmed) return;
    try {
      await call("api_delete_custom_template", { templateId: item.id });
      toast.success(restoring ? `"${item.name}" restored to the built-in version` : `Template "${item.name}" deleted`);
      if (!restoring && defaultId === item.id) {
        setDefaultId(null);
        await call("api_save_default_template_id", { templateId: null }).catch((error) =>
          console.error("[Templates] Failed to clear the default template:", errorText(error)),
        );
      }
      await refresh();
    } catch {
      toast.error("Failed to update template");
    }
  };

  return (
    <div ref={anchor} className="scroll-mt-32" data-templates-section="">
      <SettingsSection
        title="Summary templates"
        description="Templates define the sections of a generated summary. The default template is used for new summaries; you can still pick a different one per meeting from the toolbar."
      >
        <div className="flex items-center justify-between gap-4 pb-3">
          <span className="text-sm font-medium">Default template</span>
          <Select value={defaultId ?? FALLBACK_TEMPLATE_ID} onValueChange={(id) => void chooseDefault(id)}>
            <SelectTrigger aria-label="Default template" className="w-64">
              <SelectValue placeholder="Select default template" />
            </SelectTrigger>
            <SelectContent>
              {templates.map((t) => (
                <SelectItem key={t.id} value={t.id}>
                  {t.name}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
        <ul className="flex flex-col divide-y divide-border" data-template-list="">
          {templates.map((item) => (
            <li key={item.id} data-template={item.id} className="flex items-center gap-3 py-2">
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className="truncate text-sm font-medium">{item.name}</span>
                  <span className="rounded-full bg-accent-soft px-2 py-0.5 text-xs" data-template-badge="">
                    {badge(item)}
                  </span>
                </div>
                <p className="truncate text-xs text-muted">{item.description}</p>
              </div>
              <Button variant="ghost" size="icon" title="Edit template" aria-label="Edit template" onClick={() => void openStored(item, false)}>
                <Pencil />
              </Button>
              <Button variant="ghost" size="icon" title="Duplicate template" aria-label="Duplicate template" onClick={() => void openStored(item, true)}>
                <Copy />
              </Button>
              <Button
                variant="ghost"
                size="icon"
                title="Export template to a file"
                aria-label="Export template to a file"
                onClick={() => void exportTemplate(item)}
              >
                <Download />
              </Button>
              {item.isBuiltin && item.hasCustomFile && (
                <Button
                  variant="ghost"
                  size="icon"
                  title="Restore built-in version"
                  aria-label="Restore built-in version"
                  onClick={() => void removeOrRestore(item)}
                >
                  <RotateCcw />
                </Button>
              )}
              {!item.isBuiltin && item.hasCustomFile && (
                <Button variant="ghost" size="icon" title="Delete template" aria-label="Delete template" onClick={() => void removeOrRestore(item)}>
                  <Trash2 />
                </Button>
              )}
            </li>
          ))}
        </ul>
        {errors.map((error) => (
          <p key={error.id} className="py-1 text-xs text-red-600">
            Could not load "{error.id}": {error.error}
          </p>
        ))}
        <div className="flex gap-2 pt-3">
          <Button variant="outline" onClick={() => setSubject({ template: newTemplate(), id: null })}>
            New template
          </Button>
          <Button variant="outline" onClick={() => void importTemplate()}>
            Import from file
          </Button>
        </div>
      </SettingsSection>
      {subject && (
        <TemplateEditor
          subject={subject}
          takenIds={templates.map((t) => t.id)}
          onClose={() => setSubject(null)}
          onSaved={() => {
            setSubject(null);
            void refresh();
          }}
        />
      )}
    </div>
  );
}
