// The front end's constants in one place: addresses, stored keys, timings and fixed
// texts that several modules share. Later features add theirs here.

// The optional local back end's address. The meeting list only waits for it to be set;
// nothing is ever fetched from it.
export const serverAddress = "http://localhost:5167";

// Keys of the page's browser-local storage (kept across launches).
export const LOCAL_KEYS = {
  themeMode: "themeMode",
  primaryLanguage: "primaryLanguage",
  showConfidenceIndicator: "showConfidenceIndicator",
  isAutoSummary: "isAutoSummary",
  betaFeatures: "betaFeatures",
  providerModelMap: "providerModelMap",
  updateDismissedVersion: "vlr-update-dismissed-version",
} as const;

// Keys of the window's own storage (lost when the window closes).
export const WINDOW_KEYS = {
  autoStartRecording: "autoStartRecording",
  // The recovery-store id of the recording in progress, kept across a reload.
  currentMeetingId: "indexeddb_current_meeting_id",
  // Set once the recovery dialog opened by itself in this window.
  recoveryDialogShown: "recovery_dialog_shown",
  // From the last "recording-stopped", until its meeting is saved.
  lastRecordingFolderPath: "last_recording_folder_path",
  lastRecordingMeetingName: "last_recording_meeting_name",
  lastRecordingProcessingMode: "last_recording_processing_mode",
  // The ids of the lasting notices the user closed (a JSON list).
  closedNotices: "closed_notices",
} as const;

// The in-page window event that asks the recording page to start a recording.
export const START_RECORDING_FROM_SIDEBAR_EVENT = "start-recording-from-sidebar";

// The language sent to the back end when none is stored.
export const DEFAULT_LANGUAGE = "auto";

// Recording status: how often the back end's state is asked while a recording runs.
export const RECORDING_STATE_POLL_MS = 500;
// Recording page: how often it asks what the running recording captures.
export const CAPTURE_STATUS_POLL_MS = 1_000;

// Summary polling: one request every 5 s; the 200th tick gives up.
export const SUMMARY_POLL_INTERVAL_MS = 5_000;
export const SUMMARY_POLL_MAX_TICKS = 200;
export const SUMMARY_TIMEOUT_TEXT =
  "Summary generation timed out after 15 minutes. Please try again or check your model configuration.";

// Home page: the clock's refresh, and what counts as this week.
export const HOME_CLOCK_REFRESH_MS = 30_000;
export const WEEK_MS = 604_800_000;
export const RECENT_RECORDINGS_SHOWN = 5;

// Dates and times are written in US English.
export const DISPLAY_LOCALE = "en-US";

// Speech models: the one onboarding installs, listed first and recommended in settings.
export const RECOMMENDED_SPEECH_MODEL = "parakeet-tdt-0.6b-v3-int8";
// The built-in summary model chosen until the back end recommends one.
export const DEFAULT_SUMMARY_MODEL = "gemma4:e2b";

// The page that lists the model files for an offline installation (the speech model's
// files at the revision the program downloads). Shown as text only.
export const OFFLINE_MODEL_FILES_URL =
  "https://huggingface.co/istupakov/parakeet-tdt-0.6b-v3-onnx/tree/8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce";

// Onboarding: a change of progress is saved this long after the last change; the
// summary-model download starts this long after the speech model's; a retry of a
// download is refused until this long after the previous one settled.
export const ONBOARDING_SAVE_DELAY_MS = 1_000;
export const SUMMARY_DOWNLOAD_DELAY_MS = 3_000;
export const DOWNLOAD_RETRY_GUARD_MS = 2_000;
export const BACKGROUND_NOTICE_MS = 5_000;

// Transcription settings: progress events of one model are shown at most this often
// unless the progress moves by at least this many points.
export const PROGRESS_THROTTLE_MS = 300;
export const PROGRESS_JUMP_POINTS = 5;

// The settings address that the model-missing banner opens.
export const TRANSCRIPTION_SETTINGS_PATH = "/settings?tab=Transcriptionmodels";

// The version shown in the About dialog until the shell has told it.
export const FALLBACK_APP_VERSION = "0.3.0";

// Summary model settings: the page "Download Ollama" opens (only through
// `open_external_url`), the example addresses of the endpoint fields, the Ollama model
// the panel offers to pull, and how long after the last keystroke an endpoint is judged.
export const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";
export const OLLAMA_ENDPOINT_PLACEHOLDER = "http://localhost:11434";
export const CUSTOM_ENDPOINT_PLACEHOLDER = "http://localhost:8000/v1";
export const RECOMMENDED_OLLAMA_MODEL = "gemma3:1b";
export const ENDPOINT_CHECK_DELAY_MS = 500;

// Templates: the id shown as the default when none is stored, and how long after the
// last change the editor asks the back end to validate.
export const FALLBACK_TEMPLATE_ID = "standard_meeting";
export const TEMPLATE_VALIDATION_DELAY_MS = 400;

// The key-value store of the shell that keeps the recording-start reminder flag.
export const PREFERENCES_STORE = "preferences.json";
export const SHOW_RECORDING_NOTIFICATION_KEY = "show_recording_notification";
