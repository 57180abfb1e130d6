import { useEffect, useState } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { buttonVariants } from "@/components/ui/button";
import { VisuallyHidden } from "@/components/ui/visually-hidden";
import { type ConfirmRequest, registerConfirmHost } from "./confirmDialog";

// The window's one confirmation dialog, serving `confirmDialog`.
export function ConfirmDialogHost() {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  // The options of the last request stay while the dialog closes.
  const [shown, setShown] = useState<ConfirmRequest | null>(null);

  useEffect(() => registerConfirmHost(setRequest), []);
  useEffect(() => {
    if (request) setShown(request);
  }, [request]);

  const options = (request ?? shown)?.options;
  return (
    <AlertDialog
      open={request !== null}
      onOpenChange={(open) => {
        if (!open) request?.settle(false);
      }}
    >
      {options && (
        <AlertDialogContent>
          <div className="flex flex-col gap-2">
            <AlertDialogTitle>{options.title}</AlertDialogTitle>
            {options.description ? (
              <AlertDialogDescription>{options.description}</AlertDialogDescription>
            ) : (
              <VisuallyHidden>
                <AlertDialogDescription>{options.title}</AlertDialogDescription>
              </VisuallyHidden>
            )}
          </div>
          <div className="flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">
            <AlertDialogCancel className={buttonVariants({ variant: "outline" })} onClick={() => request?.settle(false)}>
              {options.cancelLabel ?? "Cancel"}
            </AlertDialogCancel>
            <AlertDialogAction
              className={buttonVariants({ variant: options.destructive ? "destructive" : "default" })}
              onClick={() => request?.settle(true)}
            >
              {options.confirmLabel ?? "OK"}
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      )}
    </AlertDialog>
  );
}
