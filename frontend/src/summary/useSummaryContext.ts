// The summary inputs of the meeting shown: attendees and extra context (stored by
// themselves 600 ms after the last change, and at once before a run, when the meeting
// changes or the page is left), the template list and its selection (the stored
// default, then the meeting's last-used template, then the user's pick).
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { useBridgeEvent } from "@/bridge/subscription";
import { toast } from "@/notices/notices";

export const CONTEXT_SAVE_DELAY_MS = 600;
export const STANDARD_TEMPLATE_ID = "standard_meeting";

export interface TemplateEntry {
  id: string;
  name: string;
  description: string;
}

export interface SummaryContextState {
  attendees: string;
  context: string;
  setAttendees: (value: string) => void;
  setContext: (value: string) => void;
  // Writes a due store at once.
  flushContext: () => void;
  // The values as last used (a run starts now).
  takeSnapshot: () => void;
  changedSinceLastUse: boolean;
  templates: TemplateEntry[];
  selectedTemplate: string;
  pickTemplate: (id: string) => void;
  // The latest values, for a run started from a callback.
  latest: () => { attendees: string; context: string; templateId: string };
}

const log = (what: string) => (failure: unknown) => console.error(`[SummaryContext] ${what}:`, errorText(failure));

export function useSummaryContext(meetingId: string | null, contentShown: boolean): SummaryContextState {
  const [attendees, setAttendeesState] = useState("");
  const [context, setContextState] = useState("");
  const [snapshot, setSnapshot] = useState({ attendees: "", context: "" });
  const [storedTemplate, setStoredTemplate] = useState<string | null>(null);
  const [templates, setTemplates] = useState<TemplateEntry[]>([]);
  const [selectedTemplate, setSelectedTemplate] = useState(STANDARD_TEMPLATE_ID);
  const chosen = useRef(false);
  const typed = useRef(false);
  const values = useRef({ meetingId, attendees: "", context: "", templateId: STANDARD_TEMPLATE_ID });
  values.current.templateId = selectedTemplate;
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; meetingId: string } | null>(null);

  const store = useCallback((id: string, attendeesText: string, contextText: string) => {
    call("api_save_summary_context", { meetingId: id, attendees: attendeesText, extraContext: contextText }).catch(
      log("Failed to save summary context"),
    );
  }, []);

  const flushContext = useCallback(() => {
    const due = pending.current;
    if (!due) return;
    clearTimeout(due.timer);
    pending.current = null;
    store(due.meetingId, values.current.attendees, values.current.context);
  }, [store]);

  const schedule = useCallback(() => {
    const id = values.current.meetingId;
    if (!id) return;
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { meetingId: id, timer: setTimeout(flushContext, CONTEXT_SAVE_DELAY_MS) };
  }, [flushContext]);

  const setAttendees = useCallback(
    (value: string) => {
      typed.current = true;
      values.current.attendees = value;
      setAttendeesState(value);
      schedule();
    },
    [schedule],
  );
  const setContext = useCallback(
    (value: string) => {
      typed.current = true;
      values.current.context = value;
      setContextState(value);
      schedule();
    },
    [schedule],
  );

  // A new meeting: the old one's due store first, then its own stored context.
  useEffect(() => {
    values.current = { meetingId, attendees: "", context: "", templateId: values.current.templateId };
    typed.current = false;
    chosen.current = false;
    setAttendeesState("");
    setContextState("");
    setSnapshot({ attendees: "", context: "" });
    setStoredTemplate(null);
    setSelectedTemplate(STANDARD_TEMPLATE_ID);
    if (!meetingId) return;
    let current = true;
    call("api_get_summary_context", { meetingId }).then((answer) => {
      if (!current || typed.current || !answer) return;
      const stored = answer as { attendees?: string | null; extraContext?: string | null; templateId?: string | null };
      const a = stored.attendees ?? "";
      const c = stored.extraContext ?? "";
      values.current.attendees = a;
      values.current.context = c;
      setAttendeesState(a);
      setContextState(c);
      setSnapshot({ attendees: a, context: c });
      setStoredTemplate(stored.templateId || null);
    }, log("Failed to load summary context"));
    return () => {
      current = false;
      flushContext();
    };
  }, [meetingId, flushContext]);

  const loadTemplates = useCallback(() => {
    call("api_list_templates").then((list) => {
      const entries = (Array.isArray(list) ? list : []) as TemplateEntry[];
      setTemplates(entries);
      if (entries.length > 0) {
        setSelectedTemplate((selected) => (entries.some((t) => t.id === selected) ? selected : STANDARD_TEMPLATE_ID));
      }
    }, log("Failed to load templates"));
  }, []);

  // The list when the content shows, on every change broadcast and when the window
  // regains the focus; the stored default once.
  useEffect(() => {
    if (!contentShown) return;
    loadTemplates();
    call("api_get_summary_prompt_config").then((config) => {
      const id = (config as { defaultTemplateId?: string | null } | null)?.defaultTemplateId;
      if (id && !chosen.current) setSelectedTemplate(id);
    }, log("Failed to load the default template"));
    window.addEventListener("focus", loadTemplates);
    return () => window.removeEventListener("focus", loadTemplates);
  }, [contentShown, meetingId, loadTemplates]);
  useBridgeEvent("templates-changed", () => {
    if (contentShown) loadTemplates();
  });

  // The meeting's last-used template, once it is in the list.
  useEffect(() => {
    if (!storedTemplate || chosen.current || !templates.some((t) => t.id === storedTemplate)) return;
    chosen.current = true;
    setSelectedTemplate(storedTemplate);
  }, [storedTemplate, templates]);

  const pickTemplate = useCallback(
    (id: string) => {
      chosen.current = true;
      setSelectedTemplate(id);
      const name = templates.find((t) => t.id === id)?.name ?? id;
      toast.success("Template selected", { description: `Using "${name}" template for summary generation` });
    },
    [templates],
  );

  const takeSnapshot = useCallback(() => {
    setSnapshot({ attendees: values.current.attendees, context: values.current.context });
  }, []);

  return {
    attendees,
    context,
    setAttendees,
    setContext,
    flushContext,
    takeSnapshot,
    changedSinceLastUse: attendees !== snapshot.attendees || context !== snapshot.context,
    templates,
    selectedTemplate,
    pickTemplate,
    latest: () => ({ attendees: values.current.attendees, context: values.current.context, templateId: values.current.templateId }),
  };
}
