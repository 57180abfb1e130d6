// The sidebar's meetings: grouped by day, filtered by the search, each with its date
// line and, on hover or focus, the rename and delete buttons. A long list draws only the
// rows in view (and the row that holds the focus), with the room of the others kept
// above and below them, so that a thousand meetings cost no more than a screenful.
import { type Range, defaultRangeExtractor, useVirtualizer } from "@tanstack/react-virtual";
import { Pencil, Trash2 } from "lucide-react";
import { type FocusEvent, Fragment, type ReactNode, useCallback, useMemo, useRef, useState } from "react";
import { useLocation } from "wouter";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { MeetingListEntry } from "@/bridge/records";
import { confirmDialog } from "@/confirm/confirmDialog";
import { cn } from "@/lib/utils";
import { toast } from "@/notices/notices";
import { NEW_CALL_PLACEHOLDER, useSidebar } from "@/state/SidebarProvider";
import { groupMeetingsByDay, listRows, meetingDateLine, visibleMeetings } from "./meetingGroups";
import { RenameDialog, type RenameTarget } from "./RenameDialog";

// Lists of this many rows (headings and meetings) and more draw only what is in view.
export const VIRTUALISE_FROM_ROWS = 40;
const OVERSCAN_ROWS = 8;
const ESTIMATED_HEADING_PX = 32;
const ESTIMATED_MEETING_PX = 48;

export const NO_MATCH_TEXT = "No meetings match your search.";
export const NO_MEETINGS_TEXT = "No meetings yet. Start a recording to create one.";

function MeetingEntry({
  meeting,
  index,
  measure,
  current,
  matchContext,
  onOpen,
  onRename,
  onDelete,
}: {
  meeting: MeetingListEntry;
  index: number;
  measure: ((element: Element | null) => void) | undefined;
  current: boolean;
  matchContext: string | undefined;
  onOpen: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const dateLine = meetingDateLine(meeting.created_at);
  // The gap under each entry is part of it: a drawn row's height is all the room it takes.
  return (
    <li className="group relative pb-0.5" data-meeting-id={meeting.id} data-index={index} ref={measure}>
      <button
        type="button"
        onClick={onOpen}
        aria-current={current ? "page" : undefined}
        className={cn(
          "flex w-full flex-col items-start gap-0.5 rounded-md px-2 py-1.5 pr-14 text-left transition-colors",
          "hover:bg-accent-soft focus-visible:bg-accent-soft focus-visible:outline-none",
          current && "bg-accent-soft",
        )}
      >
        <span className={cn("w-full truncate text-sm", current ? "font-medium text-foreground" : "text-muted")}>
          {meeting.title}
        </span>
        {dateLine && <span className="text-[11px] text-muted tabular-nums">{dateLine}</span>}
        {matchContext !== undefined && (
          <span data-match="" className="mt-1 w-full rounded border bg-surface px-1.5 py-1 text-[11px] leading-snug text-muted">
            <span className="font-semibold text-foreground">Match:</span> {matchContext}
          </span>
        )}
      </button>
      <div className="absolute top-1.5 right-1.5 flex gap-0.5 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
        <button
          type="button"
          aria-label="Edit meeting title"
          title="Edit meeting title"
          onClick={onRename}
          className="rounded p-1 text-subtle hover:bg-accent-soft hover:text-foreground"
        >
          <Pencil className="size-3.5" aria-hidden />
        </button>
        <button
          type="button"
          aria-label="Delete meeting"
          title="Delete meeting"
          onClick={onDelete}
          className="rounded p-1 text-subtle hover:bg-red-500/10 hover:text-red-600"
        >
          <Trash2 className="size-3.5" aria-hidden />
        </button>
      </div>
    </li>
  );
}

// Room kept for rows that are not drawn.
function Spacer({ px, asItem }: { px: number; asItem?: boolean }) {
  if (px <= 0) return null;
  return asItem ? <li aria-hidden style={{ height: px }} /> : <div aria-hidden style={{ height: px }} />;
}

export function MeetingList({ searchText }: { searchText: string }) {
  const { meetings, setMeetings, currentMeeting, setCurrentMeeting, searchResults } = useSidebar();
  const [, navigate] = useLocation();
  const [renaming, setRenaming] = useState<RenameTarget | null>(null);

  const shown = useMemo(() => visibleMeetings(meetings, searchText, searchResults), [meetings, searchText, searchResults]);
  // Grouped again when the day changes (`today` stands for `now`), as when the meetings do.
  const now = new Date();
  const today = `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
  const rows = useMemo(() => listRows(groupMeetingsByDay(shown, now)), [shown, today]);
  const matches = useMemo(
    () => new Map(searchText.trim() ? searchResults.map((r) => [r.id, r.matchContext] as const) : []),
    [searchText, searchResults],
  );

  // The row that holds the keyboard focus stays drawn while it is scrolled away.
  const scroller = useRef<HTMLDivElement | null>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest("[data-index]");
    setFocused(row ? Number(row.getAttribute("data-index")) : null);
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(null);
  };
  const keepFocused = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focused === null || focused >= range.count || indexes.includes(focused)) return indexes;
      return [...indexes, focused].sort((a, b) => a - b);
    },
    [focused],
  );

  const virtual = rows.length >= VIRTUALISE_FROM_ROWS;
  const virtualizer = useVirtualizer({
    count: virtual ? rows.length : 0,
    getScrollElement: () => scroller.current,
    estimateSize: (index) => (rows[index]?.kind === "heading" ? ESTIMATED_HEADING_PX : ESTIMATED_MEETING_PX),
    getItemKey: (index) => rows[index]?.key ?? index,
    overscan: OVERSCAN_ROWS,
    rangeExtractor: keepFocused,
  });

  const open = (meeting: MeetingListEntry) => {
    setCurrentMeeting({ id: meeting.id, title: meeting.title, created_at: meeting.created_at });
    navigate(`/meeting-details?id=${encodeURIComponent(meeting.id)}`);
  };

  const saveTitle = async (meetingId: string, edited: string) => {
    const title = edited.trim();
    if (!title) {
      toast.error("Meeting title cannot be empty");
      return;
    }
    try {
      await call("api_save_meeting_title", { meetingId, title });
    } catch (error) {
      toast.error("Failed to update meeting title", { description: errorText(error) });
      return;
    }
    setMeetings((list) => list.map((m) => (m.id === meetingId ? { ...m, title } : m)));
    setCurrentMeeting((meeting) => (meeting.id === meetingId ? { ...meeting, title } : meeting));
    toast.success("Meeting title updated successfully");
    setRenaming(null);
  };

  const remove = async (meetingId: string) => {
    const confirmed = await confirmDialog({
      title: "Confirm Delete",
      description: "Are you sure you want to delete this meeting? This action cannot be undone.",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!confirmed) return;
    try {
      await call("api_delete_meeting", { meetingId });
    } catch (error) {
      toast.error("Failed to delete meeting", { description: errorText(error) });
      return;
    }
    setMeetings((list) => list.filter((m) => m.id !== meetingId));
    toast.success("Meeting deleted successfully", { description: "All associated data has been removed" });
    if (currentMeeting.id === meetingId) {
      setCurrentMeeting(NEW_CALL_PLACEHOLDER);
      navigate("/");
    }
  };

  // The rows drawn, each with the room of the rows left out before it; every day group
  // that has a drawn row is a section of its own, as in the whole list.
  const drawn = virtual
    ? virtualizer.getVirtualItems().map((item) => ({ index: item.index, start: item.start, end: item.end }))
    : rows.map((_, index) => ({ index, start: 0, end: 0 }));
  const sections: { group: string; heading: string; before: ReactNode[]; entries: ReactNode[] }[] = [];
  let end = 0;
  for (const item of drawn) {
    const row = rows[item.index];
    if (!row) continue;
    const gap = virtual ? item.start - end : 0;
    end = item.end;
    let section = sections[sections.length - 1];
    if (section?.group !== row.group) {
      section = { group: row.group, heading: row.heading, before: [], entries: [] };
      sections.push(section);
    }
    if (row.kind === "heading") {
      section.before.push(
        <Fragment key={row.key}>
          <Spacer px={gap} />
          <h3
            data-index={item.index}
            ref={virtual ? virtualizer.measureElement : undefined}
            className={cn("px-2 pb-1 text-[11px] font-semibold tracking-wide text-muted uppercase", row.first ? "pt-2" : "pt-4")}
          >
            {row.heading}
          </h3>
        </Fragment>,
      );
    } else {
      const { meeting } = row;
      // The room before the section's first drawn entry lies above its list.
      if (section.entries.length === 0) section.before.push(<Spacer key={`${row.key}-room`} px={gap} />);
      section.entries.push(
        <Fragment key={row.key}>
          {section.entries.length > 0 && <Spacer px={gap} asItem />}
          <MeetingEntry
            meeting={meeting}
            index={item.index}
            measure={virtual ? virtualizer.measureElement : undefined}
            current={currentMeeting.id === meeting.id}
            matchContext={matches.get(meeting.id)}
            onOpen={() => open(meeting)}
            onRename={() => setRenaming({ meetingId: meeting.id, title: meeting.title })}
            onDelete={() => void remove(meeting.id)}
          />
        </Fragment>,
      );
    }
  }

  return (
    <div
      ref={scroller}
      onFocus={onFocus}
      onBlur={onBlur}
      className="flex min-h-0 flex-1 flex-col overflow-y-auto"
      data-meeting-list=""
      data-virtualised={virtual ? "true" : undefined}
    >
      {rows.length === 0 ? (
        <p className="px-2 py-3 text-xs leading-relaxed text-muted">{searchText.trim() ? NO_MATCH_TEXT : NO_MEETINGS_TEXT}</p>
      ) : (
        <div className="shrink-0">
          {sections.map((section) => (
            <section key={section.group} aria-label={section.heading}>
              {section.before}
              <ul className="flex flex-col">{section.entries}</ul>
            </section>
          ))}
          {virtual && <Spacer px={virtualizer.getTotalSize() - end} />}
        </div>
      )}
      <RenameDialog target={renaming} onCancel={() => setRenaming(null)} onSave={saveTitle} />
    </div>
  );
}
