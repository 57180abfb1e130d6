// "Edit Meeting Title": the title filled in and focused; Enter saves, Escape cancels.
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";

export interface RenameTarget {
  meetingId: string;
  title: string;
}

export function RenameDialog({
  target,
  onCancel,
  onSave,
}: {
  target: RenameTarget | null;
  onCancel: () => void;
  // Resolves when the save is over; the dialog closes only when the caller says so.
  onSave: (meetingId: string, title: string) => Promise<void>;
}) {
  const [title, setTitle] = useState("");
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (target) setTitle(target.title);
  }, [target]);

  const save = async () => {
    if (!target || saving) return;
    setSaving(true);
    try {
      await onSave(target.meetingId, title);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent
        className="max-w-md"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          field.current?.focus();
          field.current?.select();
        }}
      >
        <DialogHeader>
          <DialogTitle>Edit Meeting Title</DialogTitle>
          <DialogDescription className="sr-only">Give the meeting a new title.</DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <label className="flex flex-col gap-1.5 text-sm font-medium">
            Meeting Title
            <Input ref={field} value={title} placeholder="Enter meeting title" onChange={(e) => setTitle(e.target.value)} />
          </label>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={onCancel}>
              Cancel
            </Button>
            <Button type="submit" disabled={saving}>
              Save
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
