// The frame around every page. Small windows get the bare frame: the page, the notice
// area and the confirmation dialog host on a transparent background. Every other window
// gets the main frame: the shared services, then the shell (sidebar and page) once
// onboarding is completed or the onboarding flow while it is not, and always the
// background progress, the import dialog, the notices and the confirmation dialog host.
import type { ReactNode } from "react";
import { ConfirmDialogHost } from "@/confirm/ConfirmDialogHost";
import { ImportDialog } from "@/import/ImportDialog";
import { NoticeArea } from "@/notices/NoticeArea";
import { NOTICE_ROOM_ASIDE_PADDING, NOTICE_ROOM_MARGINS } from "@/notices/noticeRoom";
import { OnboardingFlow } from "@/onboarding/OnboardingFlow";
import { BackgroundProgress } from "@/progress/PostRecordingProgressTracker";
import { SummaryModelUpgradePrompt } from "@/progress/SummaryModelUpgradePrompt";
import { Sidebar } from "@/sidebar/Sidebar";
import { MainServices } from "./MainServices";
import { useOnboardingGate } from "./onboardingGate";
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

// The sidebar on the left, the page on the right; moves between pages change only the
// page, which keeps clear of the notices' room (the notices never reach the sidebar).
export function MainShell({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full min-h-0" data-shell="">
      <Sidebar />
      <main className="relative min-w-0 flex-1 overflow-auto" style={NOTICE_ROOM_MARGINS}>
        {children}
        <SummaryModelUpgradePrompt />
      </main>
    </div>
  );
}

export function MainFrame({ children }: { children: ReactNode }) {
  useSecureStorageNotice();
  const gate = useOnboardingGate();
  return (
    <MainServices onboardingShown={gate === "onboarding"}>
      {gate === "shell" && <MainShell>{children}</MainShell>}
      {gate === "onboarding" && (
        <div className="h-full" style={NOTICE_ROOM_ASIDE_PADDING} data-onboarding-frame="">
          <OnboardingFlow />
        </div>
      )}
      <BackgroundProgress />
      <ImportDialog />
      <NoticeArea />
      <ConfirmDialogHost />
    </MainServices>
  );
}

export function Frame({ bare, children }: { bare: boolean; children: ReactNode }) {
  return bare ? <BareFrame>{children}</BareFrame> : <MainFrame>{children}</MainFrame>;
}
