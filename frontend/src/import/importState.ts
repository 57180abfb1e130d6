// The state of one audio import, from the file choice to the new meeting, and the
// commands and events that move it. It lives as long as the main frame: events of an
// import that was cancelled are ignored.
import { useCallback, useRef, useState } from "react";
import { call } from "@/bridge/catalogue";
import type { AudioFileInfo, ImportProgress, ImportResult } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { toast } from "@/notices/notices";

export type ImportStatus = "idle" | "validating" | "processing" | "complete" | "error";

export interface ImportState {
  status: ImportStatus;
  file: AudioFileInfo | null;
  progress: ImportProgress | null;
  error: string | null;
}

export const IDLE_IMPORT: ImportState = { status: "idle", file: null, progress: null, error: null };

export interface ImportRequest {
  title: string;
  language: string | null;
  model: string | null;
  provider: string | null;
}

// A failure's own text (a plain text, else its message), or `fallback`.
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error || fallback;
  if (error && typeof error === "object" && "message" in error && typeof error.message === "string") {
    return error.message || fallback;
  }
  return fallback;
}

export interface ImportController {
  state: ImportState;
  processing: boolean;
  busy: boolean;
  reset: () => void;
  // The system file dialog; resolves with the chosen file, or null when the dialog was
  // closed or the file is refused.
  chooseFile: () => Promise<AudioFileInfo | null>;
  validatePath: (path: string) => Promise<AudioFileInfo | null>;
  start: (request: ImportRequest) => Promise<void>;
  cancel: () => Promise<void>;
}

export function useImportState(onComplete: (result: ImportResult) => void): ImportController {
  const [state, setState] = useState<ImportState>(IDLE_IMPORT);
  const cancelled = useRef(false);
  const fileNow = useRef<AudioFileInfo | null>(null);
  fileNow.current = state.file;
  const completed = useRef(onComplete);
  completed.current = onComplete;

  const fail = useCallback((error: unknown, fallback: string) => {
    const text = failureText(error, fallback);
    setState((prev) => ({ ...prev, status: "error", error: text }));
    toast.error("Import failed", { description: text });
  }, []);

  // The cancelled mark stays until the next import starts: events of a cancelled import
  // that arrive after the dialog was opened again change nothing either.
  const reset = useCallback(() => setState(IDLE_IMPORT), []);

  const chooseFile = useCallback(async () => {
    setState((prev) => ({ ...prev, status: "validating", error: null }));
    try {
      const info = await call("select_and_validate_audio_command");
      setState((prev) => ({ ...prev, status: "idle", file: info ?? prev.file }));
      return info;
    } catch (error) {
      fail(error, "Failed to validate file");
      return null;
    }
  }, [fail]);

  const validatePath = useCallback(
    async (path: string) => {
      setState((prev) => ({ ...prev, status: "validating", error: null }));
      try {
        const info = await call("validate_audio_file_command", { path });
        setState((prev) => ({ ...prev, status: "idle", file: info }));
        return info;
      } catch (error) {
        fail(error, "Failed to validate file");
        return null;
      }
    },
    [fail],
  );

  const start = useCallback(
    async (request: ImportRequest) => {
      const file = fileNow.current;
      if (!file) return;
      cancelled.current = false;
      setState((prev) => ({ ...prev, status: "processing", error: null, progress: null }));
      try {
        await call("start_import_audio_command", {
          sourcePath: file.path,
          title: request.title || file.filename,
          language: request.language,
          model: request.model,
          provider: request.provider,
        });
      } catch (error) {
        fail(error, "Failed to start import");
      }
    },
    [fail],
  );

  const cancel = useCallback(async () => {
    cancelled.current = true;
    try {
      await call("cancel_import_command");
    } catch (error) {
      console.error("Failed to cancel import:", failureText(error, String(error)));
    }
    setState((prev) => ({ ...prev, status: "idle", progress: null }));
    toast.info("Import cancelled");
  }, []);

  useBridgeEvent<ImportProgress>("import-progress", ({ payload }) => {
    if (cancelled.current || !payload) return;
    setState((prev) => ({ ...prev, status: "processing", progress: payload }));
  });
  useBridgeEvent<{ error?: string }>("import-error", ({ payload }) => {
    if (cancelled.current) return;
    const text = payload?.error || "Import failed";
    setState((prev) => ({ ...prev, status: "error", error: text }));
    toast.error("Import failed", { description: text });
  });
  useBridgeEvent<ImportResult>("import-complete", ({ payload }) => {
    if (cancelled.current || !payload) return;
    setState((prev) => ({ ...prev, status: "complete", progress: null }));
    completed.current(payload);
  });

  return {
    state,
    processing: state.status === "processing",
    busy: state.status === "processing" || state.status === "validating",
    reset,
    chooseFile,
    validatePath,
    start,
    cancel,
  };
}
