// "Who was on the call?": asked once after a recording, before the automatic summary.
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Textarea } from "@/components/ui/textarea";

export interface PostCallContextDialogProps {
  open: boolean;
  onClose: () => void;
  // Trimmed people and context; the run starts after the dialog closed.
  onGenerate: (attendees: string, context: string) => Promise<void> | void;
  onSkip: () => Promise<void> | void;
}

export function PostCallContextDialog({ open, onClose, onGenerate, onSkip }: PostCallContextDialogProps) {
  const [people, setPeople] = useState("");
  const [context, setContext] = useState("");
  const [busy, setBusy] = useState(false);
  const close = () => {
    setPeople("");
    setContext("");
    onClose();
  };
  const act = async (action: () => Promise<void> | void) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && close()}>
      <DialogContent className="max-w-[480px]" showClose={!busy} data-post-call-dialog="">
        <DialogHeader>
          <DialogTitle>Who was on the call?</DialogTitle>
          <DialogDescription>Names help Velmora write a much more accurate summary. Context is optional.</DialogDescription>
        </DialogHeader>
        <label className="flex flex-col gap-1.5 text-sm font-medium">
          People on the call
          <Textarea
            autoFocus
            className="min-h-[76px]"
            placeholder="e.g. Priya Shah, Tom Becker (Northwind), Ana Ruiz – product lead"
            value={people}
            onChange={(event) => setPeople(event.target.value)}
          />
          <span className="text-xs font-normal text-subtle">This is the most helpful detail to add before generating.</span>
        </label>
        <label className="flex flex-col gap-1.5 text-sm font-medium">
          Anything else Velmora should know?
          <Textarea
            className="min-h-[72px]"
            placeholder="Optional: customer name, project, or anything the transcript might not make obvious"
            value={context}
            onChange={(event) => setContext(event.target.value)}
          />
        </label>
        <DialogFooter>
          <Button variant="ghost" disabled={busy} onClick={close}>
            Cancel
          </Button>
          <Button
            variant="outline"
            disabled={busy}
            onClick={() =>
              void act(async () => {
                close();
                await onSkip();
              })
            }
          >
            Skip
          </Button>
          <Button
            disabled={busy}
            onClick={() =>
              void act(async () => {
                const a = people.trim();
                const c = context.trim();
                close();
                await onGenerate(a, c);
              })
            }
          >
            Generate Summary
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
