// Summary: the auto-summary switch, the summary model panel with the settings page's
// save step, and the summary instructions and templates.
import { SettingsSection, SwitchRow } from "@/components/SettingsLayout";
import { useConfig } from "@/state/ConfigContext";
import { SummaryModelPanel } from "@/summary-model/SummaryModelPanel";
import { SummaryInstructions } from "@/templates/SummaryInstructions";
import { TemplatesSection } from "@/templates/TemplatesSection";
import { saveModelSettings } from "@/summary-model/saveModelSettings";

export function SummaryTab({ scrollToTemplates }: { scrollToTemplates: boolean }) {
  const { isAutoSummary, toggleIsAutoSummary } = useConfig();
  return (
    <>
      <SettingsSection title="Summaries">
        <SwitchRow
          label="Auto summary"
          description="After recording, ask who was on the call and generate a summary automatically."
          checked={isAutoSummary}
          onChange={toggleIsAutoSummary}
        />
      </SettingsSection>
      <SettingsSection
        title="Summary model"
        description="Choose the AI model that writes your meeting summaries. The built-in model runs offline on this machine."
      >
        <SummaryModelPanel onSave={saveModelSettings} />
      </SettingsSection>
      <SummaryInstructions />
      <TemplatesSection scrollIntoView={scrollToTemplates} />
    </>
  );
}
