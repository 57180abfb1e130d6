// The summary model configuration as the pages hold it, its initial value, and how the
// back end's answers and the "model-config-updated" broadcast merge into it.
import type { CustomOpenAIConfig, ModelConfig, StoredModelConfig, TranscriptModelConfig } from "@/bridge/records";

export type { ModelConfig };

export const INITIAL_MODEL_CONFIG: ModelConfig = {
  provider: "ollama",
  model: "llama3.2:latest",
  whisperModel: "large-v3",
  ollamaEndpoint: null,
};

export const INITIAL_TRANSCRIPT_MODEL_CONFIG: TranscriptModelConfig = {
  provider: "parakeet",
  model: "parakeet-tdt-0.6b-v3-int8",
  hasApiKey: false,
};

export const CUSTOM_OPENAI_PROVIDER = "custom-openai";

// Whether a key is stored for each hosted provider; providers outside the four may be
// added by `updateProviderKeyStatus`.
export type ProviderKeyStatus = Record<string, boolean> & {
  claude: boolean;
  groq: boolean;
  openai: boolean;
  openrouter: boolean;
};

export const INITIAL_PROVIDER_KEY_STATUS: ProviderKeyStatus = {
  claude: false,
  groq: false,
  openai: false,
  openrouter: false,
};

// The fixed model choices per provider; Ollama's are the installed models.
export type ModelOptions = Record<string, string[]>;

export function modelOptionsFor(ollamaModelNames: string[]): ModelOptions {
  return {
    ollama: ollamaModelNames,
    claude: ["claude-3-5-sonnet-latest"],
    groq: ["llama-3.3-70b-versatile"],
    openai: ["gpt-4", "gpt-4-turbo", "gpt-3.5-turbo"],
    openrouter: [],
    "builtin-ai": [],
    "custom-openai": [],
  };
}

// The stored transcription settings over the initial value: a field the answer lacks
// keeps the initial one.
export function transcriptConfigFrom(answer: Partial<TranscriptModelConfig>): TranscriptModelConfig {
  return {
    provider: answer.provider ?? INITIAL_TRANSCRIPT_MODEL_CONFIG.provider,
    model: answer.model ?? INITIAL_TRANSCRIPT_MODEL_CONFIG.model,
    hasApiKey: answer.hasApiKey ?? INITIAL_TRANSCRIPT_MODEL_CONFIG.hasApiKey,
  };
}

// The stored summary settings merged into `current`. With the custom endpoint's settings
// (`custom` not null, provider "custom-openai") the model is the custom one, else the
// stored one, else the current one; otherwise provider, model, whisperModel and the
// Ollama endpoint are taken as stored.
export function mergeStoredModelConfig(
  current: ModelConfig,
  stored: StoredModelConfig,
  custom: CustomOpenAIConfig | null,
): ModelConfig {
  if (stored.provider === CUSTOM_OPENAI_PROVIDER && custom) {
    return {
      ...current,
      provider: stored.provider,
      model: custom.model || stored.model || current.model,
      whisperModel: stored.whisperModel,
      customOpenAIEndpoint: custom.endpoint,
      customOpenAIModel: custom.model,
      customOpenAIHasApiKey: custom.hasApiKey,
      maxTokens: custom.maxTokens,
      temperature: custom.temperature,
      topP: custom.topP,
    };
  }
  return {
    ...current,
    provider: stored.provider,
    model: stored.model,
    whisperModel: stored.whisperModel,
    ollamaEndpoint: stored.ollamaEndpoint ?? null,
  };
}
