// The transcription languages and the speech models offered when a file is imported or
// a meeting transcribed again.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { ParakeetModelInfo } from "@/bridge/records";
import { SPEECH_MODEL_CATALOGUE, speechModelDisplayName } from "@/services/speechModels";

export interface TranscriptionLanguage {
  code: string;
  name: string;
}

export const AUTO_LANGUAGE = "auto";

export const TRANSCRIPTION_LANGUAGES: readonly TranscriptionLanguage[] = [
  { code: "auto", name: "Auto Detect (Original Language)" },
  { code: "auto-translate", name: "Auto Detect (Translate to English)" },
  { code: "en", name: "English" },
  { code: "zh", name: "Chinese" },
  { code: "de", name: "German" },
  { code: "es", name: "Spanish" },
  { code: "ru", name: "Russian" },
  { code: "ko", name: "Korean" },
  { code: "fr", name: "French" },
  { code: "ja", name: "Japanese" },
  { code: "pt", name: "Portuguese" },
  { code: "tr", name: "Turkish" },
  { code: "pl", name: "Polish" },
  { code: "ca", name: "Catalan" },
  { code: "nl", name: "Dutch" },
  { code: "ar", name: "Arabic" },
  { code: "sv", name: "Swedish" },
  { code: "it", name: "Italian" },
  { code: "id", name: "Indonesian" },
  { code: "hi", name: "Hindi" },
  { code: "fi", name: "Finnish" },
  { code: "vi", name: "Vietnamese" },
  { code: "he", name: "Hebrew" },
  { code: "uk", name: "Ukrainian" },
  { code: "el", name: "Greek" },
  { code: "ms", name: "Malay" },
  { code: "cs", name: "Czech" },
  { code: "ro", name: "Romanian" },
  { code: "da", name: "Danish" },
  { code: "hu", name: "Hungarian" },
  { code: "ta", name: "Tamil" },
  { code: "no", name: "Norwegian" },
  { code: "th", name: "Thai" },
  { code: "ur", name: "Urdu" },
  { code: "hr", name: "Croatian" },
  { code: "bg", name: "Bulgarian" },
  { code: "lt", name: "Lithuanian" },
];

export const PARAKEET_PROVIDER = "parakeet";

// Parakeet detects the language itself; the language list gives way to this note.
export const PARAKEET_LANGUAGE_NOTE =
  "Language selection isn't supported for Parakeet. It always uses automatic detection.";

export interface SpeechModelOption {
  provider: string;
  name: string;
  displayName: string;
  size_mb: number;
}

// "parakeet:parakeet-tdt-0.6b-v3-int8".
export function speechModelKey(option: Pick<SpeechModelOption, "provider" | "name">): string {
  return `${option.provider}:${option.name}`;
}

// A key split at its first colon; null for a key without one.
export function splitSpeechModelKey(key: string): { provider: string; name: string } | null {
  const at = key.indexOf(":");
  if (at < 0) return null;
  return { provider: key.slice(0, at), name: key.slice(at + 1) };
}

function icon(name: string): string {
  return Object.hasOwn(SPEECH_MODEL_CATALOGUE, name) ? SPEECH_MODEL_CATALOGUE[name].icon : "⚡";
}

// The installed models as options, in the back end's order.
export function speechModelOptions(models: readonly ParakeetModelInfo[]): SpeechModelOption[] {
  return models
    .filter((model) => model.status === "Available")
    .map((model) => ({
      provider: PARAKEET_PROVIDER,
      name: model.name,
      displayName: `${icon(model.name)} ${speechModelDisplayName(model.name)}`,
      size_mb: model.size_mb,
    }));
}

// Asks the back end for the models; a failure is logged and gives no options.
export async function loadSpeechModelOptions(): Promise<SpeechModelOption[]> {
  try {
    return speechModelOptions(await call("parakeet_get_available_models"));
  } catch (error) {
    console.error("Failed to fetch Parakeet models:", errorText(error));
    return [];
  }
}

// The option to select first: the configured model when the configuration's provider is
// Parakeet and that model is offered, else the first option, else none.
export function defaultSpeechModelOption(
  options: readonly SpeechModelOption[],
  configured: { provider: string; model: string } | null,
): SpeechModelOption | null {
  if (configured?.provider === PARAKEET_PROVIDER) {
    const match = options.find((option) => option.name === configured.model);
    if (match) return match;
  }
  return options[0] ?? null;
}

// The language sent with a transcription request: none for Parakeet or automatic
// detection, else the code.
export function requestLanguage(language: string, option: SpeechModelOption | null): string | null {
  if (option?.provider === PARAKEET_PROVIDER || language === AUTO_LANGUAGE) return null;
  return language;
}
