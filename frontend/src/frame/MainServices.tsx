// The shared services of the main window, set up in this order so that each can use
// those before it: recording status, live transcript buffer, configuration, Ollama
// download tracker, onboarding state, sidebar and meetings, tooltips, stop-and-save
// listener, post-recording progress tracker, import dialog.
import type { ReactNode } from "react";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ImportDialogProvider } from "@/import/ImportDialogProvider";
import { OnboardingProvider } from "@/onboarding/OnboardingProvider";
import { OllamaDownloadProvider } from "@/progress/OllamaDownloadProvider";
import { PostRecordingProgressTracker } from "@/progress/PostRecordingProgressTracker";
import { StopAndSaveListener } from "@/recording/StopAndSaveListener";
import { ConfigProvider } from "@/state/ConfigContext";
import { RecordingStateProvider } from "@/state/RecordingStateContext";
import { SidebarProvider } from "@/state/SidebarProvider";
import { TranscriptProvider } from "@/transcript/TranscriptProvider";

export function MainServices({ onboardingShown, children }: { onboardingShown: boolean; children: ReactNode }) {
  return (
    <RecordingStateProvider>
      <TranscriptProvider>
        <ConfigProvider>
          <OllamaDownloadProvider>
            <OnboardingProvider>
              <SidebarProvider>
                <TooltipProvider>
                  <StopAndSaveListener>
                    <PostRecordingProgressTracker>
                      <ImportDialogProvider dropsEnabled={!onboardingShown}>{children}</ImportDialogProvider>
                    </PostRecordingProgressTracker>
                  </StopAndSaveListener>
                </TooltipProvider>
              </SidebarProvider>
            </OnboardingProvider>
          </OllamaDownloadProvider>
        </ConfigProvider>
      </TranscriptProvider>
    </RecordingStateProvider>
  );
}
