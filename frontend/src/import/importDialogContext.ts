// What the import dialog reads from its provider, apart from the provider itself, so
// that the dialog and the provider each import this and not one another.
import { createContext, useContext } from "react";
import type { ImportController } from "./importState";

// Whether the dialog is open, the request that opened it (a new object each time it
// opens) and the import.
export interface ImportDialogState {
  open: boolean;
  request: { path: string | null } | null;
  close: () => void;
  controller: ImportController;
}

export const DialogStateContext = createContext<ImportDialogState | null>(null);

export function useImportDialogState(): ImportDialogState {
  const value = useContext(DialogStateContext);
  if (!value) throw new Error("useImportDialogState must be used inside ImportDialogProvider");
  return value;
}
