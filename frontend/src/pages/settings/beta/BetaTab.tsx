// Beta: one switch per beta feature, set in the shared configuration at once.
import { SettingRow, SettingsSection } from "@/components/SettingsLayout";
import { Switch } from "@/components/ui/switch";
import { useConfig } from "@/state/ConfigContext";
import { BETA_FEATURE_INFO } from "@/state/storedPreferences";

export function BetaTab() {
  const { betaFeatures, toggleBetaFeature } = useConfig();
  return (
    <>
      <SettingsSection
        title="Beta features"
        description="These features are still being tested. You may run into issues, and we appreciate your feedback."
      >
        {Object.entries(BETA_FEATURE_INFO).map(([feature, info]) => (
          <SettingRow
            key={feature}
            label={
              <span className="flex items-center gap-2">
                {info.label}
                <span className="rounded-full bg-yellow-400/20 px-2 py-0.5 text-xs font-medium text-yellow-800 dark:text-yellow-300">Beta</span>
              </span>
            }
            description={info.description}
          >
            <Switch
              aria-label={info.label}
              checked={Boolean(betaFeatures[feature as keyof typeof betaFeatures])}
              onCheckedChange={(on) => toggleBetaFeature(feature, on)}
            />
          </SettingRow>
        ))}
      </SettingsSection>
      <p className="text-sm text-muted">Turning a beta feature off hides it. Your existing meetings are unaffected.</p>
    </>
  );
}
