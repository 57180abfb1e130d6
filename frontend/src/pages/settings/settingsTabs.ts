// The settings page's tabs, in display order; their values are also the `tab` address
// parameter ("/settings?tab=Transcriptionmodels").
export const SETTINGS_TABS = [
  { value: "general", label: "General" },
  { value: "recording", label: "Recordings" },
  { value: "Transcriptionmodels", label: "Transcription" },
  { value: "summaryModels", label: "Summary" },
  { value: "beta", label: "Beta" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["value"];

// The tab the address names, else General.
export function tabFromSearch(search: string): SettingsTab {
  const asked = new URLSearchParams(search).get("tab");
  return SETTINGS_TABS.find((tab) => tab.value === asked)?.value ?? "general";
}

export function sectionFromSearch(search: string): string | null {
  return new URLSearchParams(search).get("section");
}
