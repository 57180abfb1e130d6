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

export const START_UP_ANSWERS: Record<string, Answerer> = {
  get_onboarding_status: () => COMPLETED_ONBOARDING,
  get_secure_storage_status: () => ({ available: true, error: null }),
  get_recording_state: () => ({
    is_recording: false,
    is_paused: false,
    is_active: false,
    recording_duration: null,
    active_duration: null,
    total_pause_duration: 0,
    current_pause_duration: null,
  }),
  get_ollama_models: () => [],
  api_get_transcript_config: () => null,
  set_language_preference: () => null,
  api_get_model_config: () => null,
  api_get_provider_key_statuses: () => ({ claude: false, groq: false, openai: false, openrouter: false }),
  get_recording_preferences: () => ({ preferred_mic_device: null, preferred_system_device: null }),
  api_get_meetings: () => [],
};

export function useMainWindowBackend(overrides: Record<string, Answerer> = {}, label = "main"): FakeTransport {
  return useFakeTransport({ ...START_UP_ANSWERS, ...overrides }, label);
}
