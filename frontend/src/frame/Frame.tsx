// The frame around every page. Small windows get the bare frame: the page, the notice
// area and the confirmation dialog host on a transparent background. Every other window
// gets the main frame, which also asks for the secure-storage status once.
import type { ReactNode } from "react";
import { ConfirmDialogHost } from "@/confirm/ConfirmDialogHost";
import { NoticeArea } from "@/notices/NoticeArea";
import { useSecureStorageNotice } from "./secureStorageNotice";

export function BareFrame({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <NoticeArea />
      <ConfirmDialogHost />
    </>
  );
}

export function MainFrame({ children }: { children: ReactNode }) {
  useSecureStorageNotice();
  return (
    <>
      <main className="h-full min-h-0 overflow-auto">{children}</main>
      <NoticeArea />
      <ConfirmDialogHost />
    </>
  );
}

export function Frame({ bare, children }: { bare: boolean; children: ReactNode }) {
  return bare ? <BareFrame>{children}</BareFrame> : <MainFrame>{children}</MainFrame>;
}
