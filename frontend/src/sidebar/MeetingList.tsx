// The sidebar's meetings: grouped by day, filtered by the search, each with its date
// line and, on hover or focus, the rename and delete buttons.
import { Pencil, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { useLocation } from "wouter";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { MeetingListEntry } from "@/bridge/records";
import { confirmDialog } from "@/confirm/confirmDialog";
import { cn } from "@/lib/utils";
import { toast } from "@/notices/notices";
import { NEW_CALL_PLACEHOLDER, useSidebar } from "@/state/SidebarProvider";
import { groupMeetingsByDay, meetingDateLine, visibleMeetings } from "./meetingGroups";
import { RenameDialog, type RenameTarget } from "./RenameDialog";

export const NO_MATCH_TEXT = "No meetings match your search.";
export const NO_MEETINGS_TEXT = "No meetings yet. Start a recording to create one.";

function MeetingEntry({
  meeting,
  current,
  matchContext,
  onOpen,
  onRename,
  onDelete,
}: {
  meeting: MeetingListEntry;
  current: boolean;
  matchContext: string | undefined;
  onOpen: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const dateLine = meetingDateLine(meeting.created_at);
  return (
    <li className="group relative" data-meeting-id={meeting.id}>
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

export function MeetingList({ searchText }: { searchText: string }) {
  const { meetings, setMeetings, currentMeeting, setCurrentMeeting, searchResults } = useSidebar();
  const [, navigate] = useLocation();
  const [renaming, setRenaming] = useState<RenameTarget | null>(null);

  const shown = useMemo(() => visibleMeetings(meetings, searchText, searchResults), [meetings, searchText, searchResults]);
  const groups = groupMeetingsByDay(shown, new Date());
  const matches = new Map(searchText.trim() ? searchResults.map((r) => [r.id, r.matchContext] as const) : []);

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

  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" data-meeting-list="">
      {groups.length === 0 ? (
        <p className="px-2 py-3 text-xs leading-relaxed text-muted">{searchText.trim() ? NO_MATCH_TEXT : NO_MEETINGS_TEXT}</p>
      ) : (
        groups.map((group) => (
          <section key={group.group} aria-label={group.heading} className="pb-2">
            <h3 className="px-2 pt-2 pb-1 text-[11px] font-semibold tracking-wide text-muted uppercase">{group.heading}</h3>
            <ul className="flex flex-col gap-0.5">
              {group.meetings.map((meeting) => (
                <MeetingEntry
                  key={meeting.id}
                  meeting={meeting}
                  current={currentMeeting.id === meeting.id}
                  matchContext={matches.get(meeting.id)}
                  onOpen={() => open(meeting)}
                  onRename={() => setRenaming({ meetingId: meeting.id, title: meeting.title })}
                  onDelete={() => void remove(meeting.id)}
                />
              ))}
            </ul>
          </section>
        ))
      )}
      <RenameDialog target={renaming} onCancel={() => setRenaming(null)} onSave={saveTitle} />
    </div>
  );
}
