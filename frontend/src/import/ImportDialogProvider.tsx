import type { ReactNode } from "react";

// The audio import dialog and the window's file drops. Drops count only while
// `dropsEnabled` (the onboarding flow is not shown). For now it only passes its children
// through.
export function ImportDialogProvider({ children }: { children: ReactNode; dropsEnabled: boolean }) {
  return <>{children}</>;
}

// The import dialog itself. Nothing is shown yet.
export function ImportDialog() {
  return null;
}
