// Preferences kept in the page's browser-local storage: the confidence indicator, the
// automatic summary, the beta features and the last model used with each provider. A
// store that cannot be read counts as empty; nothing fails because of it.
import { LOCAL_KEYS } from "@/config";
import { readLocal, readLocalOrThrow, writeLocal, writeLocalOrThrow } from "@/lib/storage";

// Shown unless stored as "false".
export function readShowConfidenceIndicator(): boolean {
  return readLocal(LOCAL_KEYS.showConfidenceIndicator) !== "false";
}

// Only a stored "true" switches it on.
export function readIsAutoSummary(): boolean {
  return readLocal(LOCAL_KEYS.isAutoSummary) === "true";
}

export interface BetaFeatures {
  importAndRetranscribe: boolean;
  [feature: string]: boolean;
}

export interface BetaFeatureInfo {
  label: string;
  description: string;
}

export const DEFAULT_BETA_FEATURES: BetaFeatures = { importAndRetranscribe: true };

export const BETA_FEATURE_INFO: Record<keyof typeof DEFAULT_BETA_FEATURES, BetaFeatureInfo> = {
  importAndRetranscribe: {
    label: "Import Audio & Retranscribe",
    description: "Import audio files to transcribe or retranscribe existing meetings with different language settings.",
  },
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The stored switches merged over the defaults (only booleans count). A store or a
// value that cannot be read is logged and gives the defaults.
export function readBetaFeatures(): BetaFeatures {
  const features: BetaFeatures = { ...DEFAULT_BETA_FEATURES };
  try {
    const text = readLocalOrThrow(LOCAL_KEYS.betaFeatures);
    if (text === null) return features;
    const stored: unknown = JSON.parse(text);
    if (!isPlainObject(stored)) return features;
    for (const [key, value] of Object.entries(stored)) {
      if (typeof value === "boolean") features[key] = value;
    }
  } catch (error) {
    console.error("[BetaFeatures] Failed to load from localStorage:", error);
  }
  return features;
}

export function writeBetaFeatures(features: BetaFeatures): void {
  try {
    writeLocalOrThrow(LOCAL_KEYS.betaFeatures, JSON.stringify(features));
  } catch (error) {
    console.error("[BetaFeatures] Failed to save to localStorage:", error);
  }
}

// The last model used with each provider.
export function readProviderModelMap(): Record<string, string> {
  const text = readLocal(LOCAL_KEYS.providerModelMap);
  if (text === null) return {};
  try {
    const stored: unknown = JSON.parse(text);
    if (!isPlainObject(stored)) return {};
    return Object.fromEntries(
      Object.entries(stored).filter((entry): entry is [string, string] => typeof entry[1] === "string"),
    );
  } catch {
    return {};
  }
}

// Records `model` as the last one used with `provider`; an empty model is not recorded.
export function rememberProviderModel(provider: string, model: string): void {
  if (!provider || !model) return;
  writeLocal(LOCAL_KEYS.providerModelMap, JSON.stringify({ ...readProviderModelMap(), [provider]: model }));
}
