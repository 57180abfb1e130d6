// The onboarding progress as the back end stores it, and the readings the flow takes
// from the back end's answers.
import type { OnboardingStatus, ParakeetModelInfo, RecommendedModel } from "@/bridge/records";

export const STORED_STATUS_VERSION = "1.0";
export const LAST_STEP = 4;

export function clampStep(step: number): number {
  return Math.min(LAST_STEP, Math.max(1, Math.trunc(step)));
}

// The step a stored status resumes at: a step past the last resumes at the downloads.
export function resumeStep(stored: number): number {
  if (!Number.isFinite(stored)) return 1;
  return stored > LAST_STEP ? 3 : clampStep(stored);
}

export function storedStatus(values: {
  completed: boolean;
  currentStep: number;
  parakeetDownloaded: boolean;
  summaryModelDownloaded: boolean;
  now?: Date;
}): OnboardingStatus {
  return {
    version: STORED_STATUS_VERSION,
    completed: values.completed,
    current_step: values.currentStep,
    model_status: {
      parakeet: values.parakeetDownloaded ? "downloaded" : "not_downloaded",
      summary: values.summaryModelDownloaded ? "downloaded" : "not_downloaded",
    },
    last_updated: (values.now ?? new Date()).toISOString(),
  };
}

// Whether any speech model is downloading: its status "Downloading", as a plain value or
// as a record with that key.
export function anyModelDownloading(models: readonly ParakeetModelInfo[] | null | undefined): boolean {
  return (models ?? []).some((model) => {
    const status: unknown = model?.status;
    return status === "Downloading" || (status !== null && typeof status === "object" && "Downloading" in status);
  });
}

// "Linux" for "linux", and the two other platforms by their names; anything else as sent.
export function platformName(platform: string): string {
  const names: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux" };
  return Object.hasOwn(names, platform) ? names[platform] : platform;
}

// "~1.5 GB": a size in MB as gigabytes with one decimal.
export function downloadSizeText(sizeMb: number): string {
  return `~${(sizeMb / 1024).toFixed(1)} GB`;
}

// "Your system: Linux · 16 GB RAM"
export function systemLine(recommended: Pick<RecommendedModel, "platform" | "system_ram_gb">): string {
  return `Your system: ${platformName(recommended.platform)} · ${recommended.system_ram_gb} GB RAM`;
}
