import { type ReactNode, createContext, useContext, useMemo, useState } from "react";

export interface ImportDialogContextValue {
  // Opens the import dialog, with a dropped file's path or without one.
  openImportDialog: (path?: string | null) => void;
}

const ImportDialogContext = createContext<ImportDialogContextValue | null>(null);
const RequestContext = createContext<{ path: string | null } | null>(null);

// The audio import dialog and the window's file drops. Drops count only while
// `dropsEnabled` (the onboarding flow is not shown). For now it keeps the last request to
// open the dialog; the dialog itself is still to come.
export function ImportDialogProvider({ children }: { children: ReactNode; dropsEnabled: boolean }) {
  const [request, setRequest] = useState<{ path: string | null } | null>(null);
  const value = useMemo<ImportDialogContextValue>(
    () => ({ openImportDialog: (path) => setRequest({ path: path ?? null }) }),
    [],
  );
  return (
    <ImportDialogContext.Provider value={value}>
      <RequestContext.Provider value={request}>{children}</RequestContext.Provider>
    </ImportDialogContext.Provider>
  );
}

export function useImportDialog(): ImportDialogContextValue {
  const value = useContext(ImportDialogContext);
  if (!value) throw new Error("useImportDialog must be used inside ImportDialogProvider");
  return value;
}

// The import dialog itself. Nothing is shown yet.
export function ImportDialog() {
  useContext(RequestContext);
  return null;
}
