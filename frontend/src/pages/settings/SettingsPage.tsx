// The settings page: a sticky header with "Back", the tab row with its sliding accent
// bar, and the chosen tab's content (built anew on every visit, so each visit loads
// its data again).
import { ArrowLeft, Brain, FlaskConical, Mic, Settings2, Sparkles } from "lucide-react";
import { motion } from "motion/react";
import { type ComponentType, useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Button } from "@/components/ui/button";
import { useConfig } from "@/state/ConfigContext";
import { transcriptConfigFrom } from "@/state/modelConfig";
import { BetaTab } from "./beta/BetaTab";
import { GeneralTab } from "./general/GeneralTab";
import { RecordingsTab } from "./recordings/RecordingsTab";
import { SETTINGS_TABS, type SettingsTab, sectionFromSearch, tabFromSearch } from "./settingsTabs";
import { SummaryTab } from "./summary/SummaryTab";
import { TranscriptionModelsTab } from "./transcription/TranscriptionModelsTab";

const ICONS: Record<SettingsTab, ComponentType<{ className?: string }>> = {
  general: Settings2,
  recording: Mic,
  Transcriptionmodels: Brain,
  summaryModels: Sparkles,
  beta: FlaskConical,
};

export default function SettingsPage() {
  const [tab, setTab] = useState<SettingsTab>(() => tabFromSearch(window.location.search));
  const [section] = useState(() => sectionFromSearch(window.location.search));
  const { transcriptModelConfig, setTranscriptModelConfig } = useConfig();

  useEffect(() => {
    call("api_get_transcript_config").then(
      (answer) => {
        if (answer) setTranscriptModelConfig(transcriptConfigFrom(answer));
      },
      (error) => console.error("[Settings] Failed to load transcript config:", errorText(error)),
    );
  }, [setTranscriptModelConfig]);

  return (
    // As tall as its content, not as the window: the header sticks to the top of the
    // scrolling content area only while its own box is still in view.
    <div className="flex min-h-full flex-col" data-settings-tab={tab}>
      <header className="sticky top-0 z-10 border-b border-border bg-canvas/95 px-8 pt-4 backdrop-blur">
        <div className="flex items-center gap-3">
          <Button variant="ghost" size="sm" onClick={() => window.history.back()}>
            <ArrowLeft />
            Back
          </Button>
          <h1 className="text-xl font-semibold tracking-tight">Settings</h1>
        </div>
        <div role="tablist" aria-label="Settings" className="mt-3 flex gap-1">
          {SETTINGS_TABS.map(({ value, label }) => {
            const Icon = ICONS[value];
            const active = value === tab;
            return (
              <button
                key={value}
                type="button"
                role="tab"
                aria-selected={active}
                data-tab={value}
                onClick={() => setTab(value)}
                className={`relative flex items-center gap-2 px-3 pb-2.5 pt-1 text-sm font-medium outline-none ${active ? "text-foreground" : "text-muted hover:text-foreground"}`}
              >
                <Icon className="size-4" />
                {label}
                {active && (
                  <motion.span
                    layoutId="settings-tab-bar"
                    className="absolute inset-x-0 -bottom-px h-0.5 rounded-full bg-accent"
                    transition={{ type: "spring", stiffness: 400, damping: 40 }}
                  />
                )}
              </button>
            );
          })}
        </div>
      </header>
      <div role="tabpanel" className="mx-auto flex w-full max-w-4xl flex-col gap-6 px-8 py-6">
        {tab === "general" && <GeneralTab />}
        {tab === "recording" && <RecordingsTab />}
        {tab === "Transcriptionmodels" && (
          <TranscriptionModelsTab transcriptModelConfig={transcriptModelConfig} setTranscriptModelConfig={setTranscriptModelConfig} />
        )}
        {tab === "summaryModels" && <SummaryTab scrollToTemplates={section === "templates"} />}
        {tab === "beta" && <BetaTab />}
      </div>
    </div>
  );
}
