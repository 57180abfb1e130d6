// A fake back end that answers every call the main window makes at start-up, as a back
// end with an open, empty database and a completed onboarding would. Tests replace the
// answers they are about.
import { type Answerer, type FakeTransport, useFakeTransport } from "./fakeTransport";

export const COMPLETED_ONBOARDING = {
  version: "1.0",
  completed: true,
  current_step: 4,
  model_status: { parakeet: "downloaded", summary: "downloaded" },
  last_updated: "2026-12-01T10:00:00+00:00",
};

export const RECOMMENDATION = {
  recommended_model: "gemma4:e2b",
  system_ram_gb: 16,
  platform: "linux",
  reason: "Your system has enough memory for the larger model",
};

// What get_recording_state answers while nothing is recorded.
export const IDLE_RECORDING_STATE = {
  is_recording: false,
  is_paused: false,
  is_active: false,
  recording_duration: null,
  active_duration: null,
  total_pause_duration: 0,
  current_pause_duration: null,
};

export const START_UP_ANSWERS: Record<string, Answerer> = {
  get_onboarding_status: () => COMPLETED_ONBOARDING,
  get_secure_storage_status: () => ({ available: true, error: null }),
  get_recording_state: () => ({ ...IDLE_RECORDING_STATE }),
  get_ollama_models: () => [],
  api_get_transcript_config: () => null,
  set_language_preference: () => null,
  api_get_model_config: () => null,
  api_get_provider_key_statuses: () => ({ claude: false, groq: false, openai: false, openrouter: false }),
  get_recording_preferences: () => ({ preferred_mic_device: null, preferred_system_device: null }),
  api_get_meetings: () => [],
  // Onboarding's checks on every load: an existing database, both models installed.
  check_first_launch: () => false,
  builtin_ai_get_recommended_model: () => RECOMMENDATION,
  builtin_ai_get_available_summary_model: () => "gemma4:e2b",
  parakeet_init: () => null,
  parakeet_has_available_models: () => true,
  parakeet_get_available_models: () => [],
  // The sidebar's checks: a ready speech model, no update.
  parakeet_validate_model_ready: () => "parakeet-tdt-0.6b-v3-int8",
  check_for_update: () => null,
  "plugin:app|version": () => "0.4.8",
};

export function useMainWindowBackend(overrides: Record<string, Answerer> = {}, label = "main"): FakeTransport {
  return useFakeTransport({ ...START_UP_ANSWERS, ...overrides }, label);
}
