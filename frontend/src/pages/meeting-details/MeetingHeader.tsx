// The header of a stored meeting: its date, the editable title, duration, date and
// attendees, the compact summary controls, topic chips, and the "More actions" menu.
import { Calendar, ChevronRight, Clock, MoreHorizontal, Pencil, Users } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";

export interface MeetingHeaderProps {
  date: string; // long month, day and year; "" when unknown
  title: string;
  onTitleChange: (title: string) => void;
  duration: string;
  attendees: string;
  topics: string[];
  // The compact summary controls, Save and Copy (when a summary is shown and no run goes).
  controls: ReactNode;
  canExport: boolean;
  onExport: () => void;
  onDelete: () => void;
}

export const NEW_CALL_TITLE = "+ New Call";

function TitleEditor({ title, onChange }: { title: string; onChange: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const area = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    const element = area.current;
    if (!editing || !element) return;
    element.focus();
    element.style.height = "auto";
    element.style.height = `${Math.max(40, element.scrollHeight)}px`;
  }, [editing, title]);
  if (editing) {
    return (
      <textarea
        ref={area}
        aria-label="Meeting title"
        className="min-h-10 w-full min-w-[300px] resize-none rounded-md border bg-surface px-2 py-1 text-2xl font-semibold tracking-tight outline-none"
        value={title}
        rows={1}
        onChange={(event) => onChange(event.target.value)}
        onBlur={() => setEditing(false)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey) {
            event.preventDefault();
            setEditing(false);
          }
        }}
      />
    );
  }
  return (
    <div className="group flex items-center gap-2">
      <h1 className="cursor-text text-2xl font-semibold tracking-tight" onClick={() => setEditing(true)}>
        {title || NEW_CALL_TITLE}
      </h1>
      <button
        type="button"
        aria-label="Edit section title"
        title="Edit section title"
        className="rounded p-1 text-subtle opacity-0 group-hover:opacity-100 hover:text-foreground focus:opacity-100"
        onClick={() => setEditing(true)}
      >
        <Pencil className="size-4" />
      </button>
    </div>
  );
}

export function MeetingHeader(p: MeetingHeaderProps) {
  return (
    <header className="flex flex-col gap-2" data-meeting-header="">
      <div className="flex items-center gap-1 text-xs text-subtle">
        Meeting Notes <ChevronRight className="size-3" aria-hidden /> <span>{p.date}</span>
      </div>
      <div className="flex items-start justify-between gap-4">
        <TitleEditor title={p.title} onChange={p.onTitleChange} />
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label="More actions" title="More actions">
              <MoreHorizontal />
            </Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="end" className="z-50 min-w-48 rounded-lg border bg-surface p-1 text-sm shadow-lg">
              {p.canExport && (
                <DropdownMenu.Item
                  onSelect={p.onExport}
                  className="cursor-pointer rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-accent-soft"
                >
                  Export to Markdown
                </DropdownMenu.Item>
              )}
              <DropdownMenu.Separator className="my-1 h-px bg-border" />
              <DropdownMenu.Item
                onSelect={p.onDelete}
                className="cursor-pointer rounded-md px-2 py-1.5 text-red-600 outline-none data-[highlighted]:bg-red-600/10 dark:text-red-400"
              >
                Delete meeting
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      <div className="flex flex-wrap items-center gap-x-4 gap-y-2 text-sm text-muted">
        <span className="inline-flex items-center gap-1.5" data-duration="">
          <Clock className="size-4" aria-hidden /> {p.duration}
        </span>
        {p.date && (
          <span className="inline-flex items-center gap-1.5">
            <Calendar className="size-4" aria-hidden /> {p.date}
          </span>
        )}
        {p.attendees && (
          <span className="inline-flex min-w-0 items-center gap-1.5" data-attendees="">
            <Users className="size-4 shrink-0" aria-hidden /> <span className="truncate">{p.attendees}</span>
          </span>
        )}
        {p.controls && <div className="ml-auto flex items-center gap-2">{p.controls}</div>}
      </div>
      {p.topics.length > 0 && (
        <div className="flex flex-wrap gap-1.5" data-topics="">
          {p.topics.map((topic) => (
            <span key={topic} className="rounded-full border bg-accent-soft px-2.5 py-0.5 text-xs">
              {topic}
            </span>
          ))}
        </div>
      )}
    </header>
  );
}
