// The import dialog service of the main frame: opens the audio import dialog (with a
// dropped file's path or without one), keeps the import's state for as long as the frame
// lives, and handles files dragged onto the window while drops are enabled (the
// onboarding flow is not shown).
import { UploadIcon } from "lucide-react";
import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { useLocation } from "wouter";
import { onFileDrop } from "@/bridge";
import { errorText } from "@/bridge";
import type { ImportResult } from "@/bridge/records";
import { toast } from "@/notices/notices";
import { useSidebar } from "@/state/SidebarProvider";
import { readBetaFeatures } from "@/state/storedPreferences";
import { FORMATS_LINE, firstAudioPath } from "./audioFiles";
import { DialogStateContext, type ImportDialogState } from "./importDialogContext";
import { useImportState } from "./importState";

export interface ImportDialogContextValue {
  // Opens the import dialog, with a dropped file's path or without one.
  openImportDialog: (path?: string | null) => void;
}

const ImportDialogContext = createContext<ImportDialogContextValue | null>(null);

function importEnabled(): boolean {
  return readBetaFeatures().importAndRetranscribe !== false;
}

function showBetaDisabled(): void {
  toast.error("Beta feature disabled", {
    description: 'Enable "Import Audio & Retranscribe" in Settings > Beta to use this feature.',
  });
}

export function ImportDialogProvider({ children, dropsEnabled }: { children: ReactNode; dropsEnabled: boolean }) {
  const [open, setOpen] = useState(false);
  const openNow = useRef(false);
  openNow.current = open;
  const [request, setRequest] = useState<{ path: string | null } | null>(null);
  const [dragging, setDragging] = useState(false);
  const { refetchMeetings } = useSidebar();
  const [, navigate] = useLocation();

  const controller = useImportState((result: ImportResult) => {
    toast.success(`Import complete! ${result.segments_count} segments created.`);
    void refetchMeetings();
    setOpen(false);
    navigate(`/meeting-details?id=${encodeURIComponent(result.meeting_id)}`);
  });

  const openImportDialog = useCallback((path?: string | null) => {
    if (!importEnabled()) {
      showBetaDisabled();
      return;
    }
    if (openNow.current) return;
    setRequest({ path: path ?? null });
    setOpen(true);
  }, []);

  const openWith = useRef(openImportDialog);
  openWith.current = openImportDialog;
  useEffect(() => {
    if (!dropsEnabled) return;
    let disposed = false;
    let unlisten: (() => void) | null = null;
    onFileDrop({
      onEnter: () => setDragging(importEnabled()),
      onLeave: () => setDragging(false),
      onDrop: (paths) => {
        setDragging(false);
        if (!importEnabled()) {
          showBetaDisabled();
          return;
        }
        const path = firstAudioPath(paths);
        if (path) openWith.current(path);
        else if (paths.length > 0) {
          toast.error("Please drop an audio file", { description: `Supported formats: ${FORMATS_LINE}` });
        }
      },
    }).then(
      (fn) => {
        if (disposed) fn();
        else unlisten = fn;
      },
      (error) => console.error("Failed to set up file drops:", errorText(error)),
    );
    return () => {
      disposed = true;
      unlisten?.();
      setDragging(false);
    };
  }, [dropsEnabled]);

  const value = useMemo<ImportDialogContextValue>(() => ({ openImportDialog }), [openImportDialog]);
  const close = useCallback(() => setOpen(false), []);
  const dialogState: ImportDialogState = { open, request, close, controller };
  return (
    <ImportDialogContext.Provider value={value}>
      <DialogStateContext.Provider value={dialogState}>
        {children}
        {dragging && <DropOverlay />}
      </DialogStateContext.Provider>
    </ImportDialogContext.Provider>
  );
}

function DropOverlay() {
  return (
    <div className="pointer-events-none fixed inset-0 z-[60] flex items-center justify-center bg-black/50" data-drop-overlay="">
      <div className="flex flex-col items-center gap-3 rounded-2xl border-2 border-dashed border-white/80 bg-surface/90 px-12 py-10 text-foreground shadow-xl">
        <UploadIcon className="size-10 text-accent" aria-hidden />
        <p className="text-lg font-semibold">Drop audio file to import</p>
        <p className="text-sm text-muted">{FORMATS_LINE}</p>
      </div>
    </div>
  );
}

export function useImportDialog(): ImportDialogContextValue {
  const value = useContext(ImportDialogContext);
  if (!value) throw new Error("useImportDialog must be used inside ImportDialogProvider");
  return value;
}
