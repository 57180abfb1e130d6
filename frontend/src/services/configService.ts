// Thin wrappers over the configuration commands that several pages use; each forwards to
// one command and answers (or fails) as it does.
import { call } from "@/bridge/catalogue";
import type { ModelConfig } from "@/bridge/records";

export const configService = {
  getTranscriptConfig: () => call("api_get_transcript_config"),
  getModelConfig: () => call("api_get_model_config"),
  // `apiKey` null (or absent) keeps the stored key.
  saveModelConfig: (config: Pick<ModelConfig, "provider" | "model" | "whisperModel" | "ollamaEndpoint">, apiKey?: string | null) =>
    call("api_save_model_config", {
      provider: config.provider,
      model: config.model,
      whisperModel: config.whisperModel,
      apiKey: apiKey ?? null,
      ollamaEndpoint: config.ollamaEndpoint ?? null,
    }),
  getRecordingPreferences: () => call("get_recording_preferences"),
  getCustomOpenAIConfig: () => call("api_get_custom_openai_config"),
  saveCustomOpenAIConfig: (config: {
    endpoint: string;
    apiKey?: string | null;
    model: string;
    maxTokens?: number | null;
    temperature?: number | null;
    topP?: number | null;
  }) =>
    call("api_save_custom_openai_config", {
      endpoint: config.endpoint,
      apiKey: config.apiKey ?? null,
      model: config.model,
      maxTokens: config.maxTokens ?? null,
      temperature: config.temperature ?? null,
      topP: config.topP ?? null,
    }),
  testCustomOpenAIConnection: (endpoint: string, apiKey: string | null, model: string) =>
    call("api_test_custom_openai_connection", { endpoint, apiKey, model }),
};
