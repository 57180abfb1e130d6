// The catalogue of the back end's commands and events that the pages use: for each
// command its argument keys with their types and optionality (a runtime list, checked
// against the back end's own table by a test) and its answer's type; for each event its
// payload's type. `call` is `invoke` typed by this catalogue. Features add their own
// commands here as they are built.
import type {
  AudioFileInfo,
  AudioBackendInfo,
  AudioDevice,
  BackgroundRecordingSettings,
  BuiltinDownloadProgress,
  BuiltinModelInfo,
  CaptureStatus,
  ConnectionTestResult,
  CustomOpenAIConfig,
  ImportProgress,
  ImportResult,
  MeetingDetails,
  MeetingDetection,
  MeetingDetectionStatus,
  MeetingListEntry,
  MeetingMetadata,
  ModelArtifactFile,
  ModelConfig,
  HostedModel,
  NotificationSettings,
  OllamaModel,
  OnboardingStatus,
  ParakeetDownloadProgress,
  ParakeetModelInfo,
  ProviderKeyStatuses,
  RecommendedModel,
  RecordingPreferences,
  RecordingStartedPayload,
  RecordingStateAnswer,
  RecordingStoppedPayload,
  SaveStatus,
  SearchResult,
  SecureStorageStatus,
  StopPromptUpdate,
  StoredModelConfig,
  SummaryAnswer,
  SummaryContextRecord,
  SummaryPromptConfig,
  TemplateJsonAnswer,
  TemplateListItem,
  TemplateLoadError,
  TranscriptModelConfig,
  TranscriptPage,
  UpdateInfo,
} from "./records";
import type {
  AudioRecoveryResult,
  HistorySegment,
  SaveTranscriptAnswer,
  TranscriptLine,
  TranscriptionErrorPayload,
  TranscriptUpdate,
  TranscriptionStatus,
} from "./recordingRecords";
import { invoke } from "./index";

// The argument types, named as the back end's command table names them.
export interface ArgTypes {
  text: string;
  boolean: boolean;
  "64-bit integer": number;
  "32-bit integer": number;
  "unsigned 32-bit integer": number;
  "32-bit float": number;
  "any JSON value": unknown;
  "list of text": string[];
  "list of 32-bit float": number[];
  OnboardingStatus: OnboardingStatus;
  RecordingArgs: { save_path: string };
  "list of TranscriptSegment": TranscriptLine[];
  RecordingPreferences: RecordingPreferences;
  BackgroundRecordingSettings: BackgroundRecordingSettings;
  NotificationSettings: NotificationSettings;
}
export type ArgTypeName = keyof ArgTypes;

export interface ArgSpec {
  readonly key: string;
  readonly type: ArgTypeName;
  readonly optional: boolean;
}

function required<K extends string, T extends ArgTypeName>(key: K, type: T) {
  return { key, type, optional: false } as const;
}
function optional<K extends string, T extends ArgTypeName>(key: K, type: T) {
  return { key, type, optional: true } as const;
}

// Each command's page arguments, in the order the back end reads them.
export const COMMAND_ARGS = {
  // Onboarding status
  get_onboarding_status: [],
  save_onboarding_status_cmd: [required("status", "OnboardingStatus")],
  complete_onboarding: [required("model", "text")],
  onboarding_skip_models: [],
  // Secure storage
  get_secure_storage_status: [],
  // Meeting database
  get_database_directory: [],
  check_first_launch: [],
  check_default_legacy_database: [],
  import_and_initialize_database: [required("legacyDbPath", "text")],
  initialize_fresh_database: [],
  // Speech transcription
  set_language_preference: [required("language", "text")],
  parakeet_init: [],
  parakeet_get_available_models: [],
  parakeet_get_models_quick: [],
  parakeet_get_models_directory: [],
  parakeet_download_model: [required("modelName", "text")],
  parakeet_cancel_download: [required("modelName", "text")],
  parakeet_delete_corrupted_model: [required("modelName", "text")],
  parakeet_has_available_models: [],
  parakeet_validate_model_ready: [],
  parakeet_retry_download: [required("modelName", "text")],
  parakeet_import_model_files: [required("modelName", "text")],
  // Model files
  model_artifact_files: [required("modelName", "text")],
  check_for_update: [],
  // Audio devices
  trigger_microphone_permission: [],
  trigger_system_audio_permission_command: [],
  // Recording control
  get_recording_state: [],
  get_recording_preferences: [],
  get_default_recordings_folder_path: [],
  // Meeting data and settings
  api_get_meetings: [],
  api_get_meeting: [required("meetingId", "text")],
  api_search_transcripts: [required("query", "text")],
  api_save_meeting_title: [required("meetingId", "text"), required("title", "text")],
  api_delete_meeting: [required("meetingId", "text")],
  api_save_transcript_config: [required("provider", "text"), required("model", "text")],
  open_external_url: [required("url", "text")],
  api_get_model_config: [],
  api_save_model_config: [
    required("provider", "text"),
    required("model", "text"),
    required("whisperModel", "text"),
    optional("apiKey", "text"),
    optional("ollamaEndpoint", "text"),
  ],
  api_get_transcript_config: [],
  api_get_provider_key_statuses: [],
  api_get_custom_openai_config: [],
  api_save_custom_openai_config: [
    required("endpoint", "text"),
    optional("apiKey", "text"),
    required("model", "text"),
    optional("maxTokens", "32-bit integer"),
    optional("temperature", "32-bit float"),
    optional("topP", "32-bit float"),
  ],
  api_test_custom_openai_connection: [
    required("endpoint", "text"),
    optional("apiKey", "text"),
    required("model", "text"),
  ],
  // Summaries
  api_get_summary: [required("meetingId", "text"), optional("authToken", "text")],
  // Language-model providers
  get_ollama_models: [optional("endpoint", "text")],
  // Built-in summary models
  builtin_ai_get_recommended_model: [],
  builtin_ai_get_model_info: [required("modelName", "text")],
  builtin_ai_download_model: [required("modelName", "text")],
  builtin_ai_cancel_download: [required("modelName", "text")],
  builtin_ai_delete_model: [required("modelName", "text")],
  builtin_ai_is_model_ready: [required("modelName", "text"), optional("refresh", "boolean")],
  builtin_ai_get_available_summary_model: [],
  builtin_ai_import_model_file: [required("modelName", "text")],
  // Notifications
  get_notification_settings: [],
  // Meeting details, summary runs and summary context
  api_get_meeting_metadata: [required("meetingId", "text")],
  api_get_meeting_transcripts: [required("meetingId", "text"), required("limit", "64-bit integer"), required("offset", "64-bit integer")],
  api_get_meeting_audio_path: [required("meetingId", "text")],
  read_audio_file: [required("filePath", "text")],
  open_meeting_folder: [required("meetingId", "text")],
  // Recording page, live transcript, stop-and-save and recovery
  is_recording: [],
  start_recording_with_devices_and_meeting: [
    optional("micDeviceName", "text"),
    optional("systemDeviceName", "text"),
    optional("meetingName", "text"),
  ],
  stop_recording: [required("args", "RecordingArgs")],
  pause_recording: [],
  resume_recording: [],
  get_audio_devices: [],
  get_recording_meeting_name: [],
  get_meeting_folder_path: [],
  get_transcript_history: [],
  get_transcription_status: [],
  get_capture_status: [],
  api_save_transcript: [
    required("meetingTitle", "text"),
    required("transcripts", "list of TranscriptSegment"),
    optional("folderPath", "text"),
  ],
  start_retranscription_command: [
    required("meetingId", "text"),
    required("meetingFolderPath", "text"),
    optional("language", "text"),
    optional("model", "text"),
    optional("provider", "text"),
  ],
  // Audio import, progress notices, recorder widget and prompt windows
  select_and_validate_audio_command: [],
  validate_audio_file_command: [required("path", "text")],
  start_import_audio_command: [
    required("sourcePath", "text"),
    required("title", "text"),
    optional("language", "text"),
    optional("model", "text"),
    optional("provider", "text"),
  ],
  cancel_retranscription_command: [],
  api_process_transcript: [
    required("text", "text"),
    required("model", "text"),
    required("modelName", "text"),
    optional("meetingId", "text"),
    optional("chunkSize", "32-bit integer"),
    optional("overlap", "32-bit integer"),
    optional("attendees", "text"),
    optional("extraContext", "text"),
    optional("templateId", "text"),
    optional("authToken", "text"),
  ],
  api_cancel_summary: [required("meetingId", "text")],
  api_save_meeting_summary: [required("meetingId", "text"), required("summary", "any JSON value"), optional("authToken", "text")],
  api_get_summary_context: [required("meetingId", "text")],
  api_save_summary_context: [required("meetingId", "text"), required("attendees", "text"), required("extraContext", "text")],
  api_list_templates: [],
  api_get_summary_prompt_config: [],
  cancel_import_command: [],
  stop_recording_and_finalize: [],
  open_main_window: [],
  hide_recorder_widget: [],
  get_meeting_detection_status: [],
  accept_recording_prompt: [],
  dismiss_recording_prompt: [optional("promptKey", "text")],
  confirm_stop_recording_prompt: [],
  dismiss_stop_recording_prompt: [],
  has_audio_checkpoints: [required("meetingFolder", "text")],
  recover_audio_from_checkpoints: [required("meetingFolder", "text"), required("sampleRate", "unsigned 32-bit integer")],
  cleanup_checkpoints: [required("meetingFolder", "text")],
  // Settings page: recording preferences, devices, capture method, background recorder,
  // notifications
  set_recording_preferences: [required("preferences", "RecordingPreferences")],
  open_recordings_folder: [],
  get_audio_backend_info: [],
  get_current_audio_backend: [],
  get_background_recording_settings: [],
  set_background_recording_settings: [required("settings", "BackgroundRecordingSettings")],
  set_notification_settings: [required("settings", "NotificationSettings")],
  // Summary model panel: keys, hosted model lists, Ollama pulls, built-in models
  api_delete_api_key: [required("provider", "text")],
  get_openrouter_models: [],
  get_openai_models: [],
  get_anthropic_models: [],
  get_groq_models: [],
  pull_ollama_model: [required("modelName", "text"), optional("endpoint", "text")],
  builtin_ai_list_models: [],
  // Summary instructions and templates
  api_save_summary_system_prompt: [optional("prompt", "text")],
  api_save_default_template_id: [optional("templateId", "text")],
  api_list_template_errors: [],
  api_get_template_json: [required("templateId", "text")],
  api_save_custom_template: [required("templateId", "text"), required("templateJson", "text")],
  api_delete_custom_template: [required("templateId", "text")],
  api_import_template: [],
  api_export_template: [required("templateId", "text")],
  api_validate_template: [required("templateJson", "text")],
} as const satisfies Record<string, readonly ArgSpec[]>;

export type CommandName = keyof typeof COMMAND_ARGS;

// Each command's answer.
export interface CommandResults {
  get_onboarding_status: OnboardingStatus | null;
  save_onboarding_status_cmd: null;
  complete_onboarding: null;
  onboarding_skip_models: null;
  get_secure_storage_status: SecureStorageStatus | null;
  get_database_directory: string;
  check_first_launch: boolean;
  check_default_legacy_database: string | null;
  import_and_initialize_database: null;
  initialize_fresh_database: null;
  set_language_preference: null;
  parakeet_init: null;
  parakeet_get_available_models: ParakeetModelInfo[];
  parakeet_get_models_quick: ParakeetModelInfo[];
  parakeet_get_models_directory: string;
  parakeet_download_model: null;
  parakeet_cancel_download: null;
  parakeet_delete_corrupted_model: null;
  parakeet_has_available_models: boolean;
  parakeet_validate_model_ready: string;
  parakeet_retry_download: null;
  // Null whether files were installed or the dialog was closed.
  parakeet_import_model_files: null;
  model_artifact_files: ModelArtifactFile[];
  check_for_update: UpdateInfo | null;
  trigger_microphone_permission: boolean;
  trigger_system_audio_permission_command: boolean;
  get_recording_state: RecordingStateAnswer;
  get_recording_preferences: RecordingPreferences;
  get_default_recordings_folder_path: string;
  api_get_meetings: MeetingListEntry[];
  api_get_meeting: MeetingDetails;
  api_search_transcripts: SearchResult[];
  api_save_meeting_title: unknown;
  api_delete_meeting: unknown;
  api_save_transcript_config: unknown;
  open_external_url: null;
  api_get_model_config: StoredModelConfig | null;
  api_save_model_config: unknown;
  api_get_transcript_config: TranscriptModelConfig | null;
  api_get_provider_key_statuses: ProviderKeyStatuses;
  api_get_custom_openai_config: CustomOpenAIConfig | null;
  api_save_custom_openai_config: SaveStatus;
  api_test_custom_openai_connection: ConnectionTestResult;
  api_get_summary: SummaryAnswer;
  get_ollama_models: OllamaModel[];
  builtin_ai_get_recommended_model: RecommendedModel;
  builtin_ai_get_model_info: BuiltinModelInfo | null;
  builtin_ai_download_model: null;
  builtin_ai_cancel_download: null;
  builtin_ai_delete_model: null;
  builtin_ai_is_model_ready: boolean;
  builtin_ai_get_available_summary_model: string | null;
  // False when the file dialog was closed.
  builtin_ai_import_model_file: boolean;
  get_notification_settings: NotificationSettings;
  // Meeting details, summary runs and summary context
  api_get_meeting_metadata: MeetingMetadata;
  api_get_meeting_transcripts: TranscriptPage;
  api_get_meeting_audio_path: string | null;
  // The file's bytes (a Uint8Array on both bridges).
  read_audio_file: Uint8Array;
  open_meeting_folder: null;
  start_retranscription_command: null;
  cancel_retranscription_command: null;
  api_process_transcript: { process_id: string };
  api_cancel_summary: unknown;
  api_save_meeting_summary: unknown;
  api_get_summary_context: SummaryContextRecord | null;
  api_save_summary_context: null;
  api_list_templates: TemplateListItem[];
  api_get_summary_prompt_config: SummaryPromptConfig;
  // Null when the file dialog was closed.
  select_and_validate_audio_command: AudioFileInfo | null;
  validate_audio_file_command: AudioFileInfo;
  start_import_audio_command: unknown;
  cancel_import_command: null;
  stop_recording_and_finalize: unknown;
  open_main_window: null;
  hide_recorder_widget: null;
  get_meeting_detection_status: MeetingDetectionStatus;
  accept_recording_prompt: unknown;
  dismiss_recording_prompt: unknown;
  confirm_stop_recording_prompt: unknown;
  dismiss_stop_recording_prompt: unknown;
  is_recording: boolean;
  start_recording_with_devices_and_meeting: null;
  stop_recording: null;
  pause_recording: null;
  resume_recording: null;
  get_audio_devices: AudioDevice[];
  get_recording_meeting_name: string | null;
  get_meeting_folder_path: string | null;
  get_transcript_history: HistorySegment[];
  get_transcription_status: TranscriptionStatus;
  get_capture_status: CaptureStatus | null;
  api_save_transcript: SaveTranscriptAnswer;
  has_audio_checkpoints: boolean;
  recover_audio_from_checkpoints: AudioRecoveryResult;
  cleanup_checkpoints: unknown;
  set_recording_preferences: null;
  open_recordings_folder: null;
  get_audio_backend_info: AudioBackendInfo[];
  get_current_audio_backend: string;
  get_background_recording_settings: BackgroundRecordingSettings;
  set_background_recording_settings: null;
  set_notification_settings: null;
  api_delete_api_key: null;
  get_openrouter_models: HostedModel[];
  get_openai_models: HostedModel[];
  get_anthropic_models: HostedModel[];
  get_groq_models: HostedModel[];
  pull_ollama_model: unknown;
  builtin_ai_list_models: BuiltinModelInfo[];
  api_save_summary_system_prompt: null;
  api_save_default_template_id: null;
  api_list_template_errors: TemplateLoadError[];
  api_get_template_json: TemplateJsonAnswer;
  api_save_custom_template: null;
  api_delete_custom_template: null;
  // Null when the file dialog was closed.
  api_import_template: TemplateListItem | null;
  api_export_template: string | null;
  api_validate_template: string;
}

type SpecsOf<C extends CommandName> = (typeof COMMAND_ARGS)[C][number];
type ValueOf<S> = S extends { type: infer T extends ArgTypeName } ? ArgTypes[T] : never;

// The argument object of a command: required keys, then optional ones (absent or null).
export type ArgsOf<C extends CommandName> = {
  [S in SpecsOf<C> as S extends { optional: false } ? S["key"] : never]: ValueOf<S>;
} & {
  [S in SpecsOf<C> as S extends { optional: true } ? S["key"] : never]?: ValueOf<S> | null;
};

type CallArgs<C extends CommandName> = [SpecsOf<C>] extends [never] ? [] : [args: ArgsOf<C>];

// Calls a catalogued command. Resolves with its answer; rejects with its error text
// ("Command NAME not found" for one the back end has not built yet).
export function call<C extends CommandName>(cmd: C, ...args: CallArgs<C>): Promise<CommandResults[C]> {
  return invoke<CommandResults[C]>(cmd, args[0] as Record<string, unknown> | undefined);
}

// The events the pages listen to or broadcast, with their payloads.
export interface EventPayloads {
  "recording-started": RecordingStartedPayload;
  "recording-stopped": RecordingStoppedPayload;
  "recording-paused": null;
  "recording-resumed": null;
  // Sent to the main window after a stop outside the recording page; true asks to save.
  "recording-stop-complete": boolean;
  // Broadcast by a page when the summary model configuration changes.
  "model-config-updated": ModelConfig & { hasApiKey?: boolean };
  "parakeet-model-download-progress": ParakeetDownloadProgress;
  "parakeet-model-download-complete": { modelName: string };
  "parakeet-model-download-error": { modelName: string; error: string };
  "builtin-ai-download-progress": BuiltinDownloadProgress;
  // Audio import, progress notices, recorder widget and prompt windows.
  "import-progress": ImportProgress;
  "import-complete": ImportResult;
  "import-error": { error: string };
  "recording-shutdown-progress": { stage?: string; message?: string; progress?: number | null };
  "retranscription-progress": { meeting_id: string; stage?: string; progress_percentage?: number; message?: string };
  "retranscription-complete": { meeting_id: string; segments_count?: number; [field: string]: unknown };
  "retranscription-error": { meeting_id: string; error?: string };
  "ollama-model-download-progress": { modelName: string; progress: number };
  "ollama-model-download-complete": { modelName: string };
  "ollama-model-download-error": { modelName: string; error: string };
  "meeting-detected": MeetingDetection;
  "stop-recording-prompt-updated": StopPromptUpdate;
  "transcript-update": TranscriptUpdate;
  "transcription-error": TranscriptionErrorPayload;
  "recording-error": unknown;
  // A recording's audio is saved to disk again after its saving failed.
  "recording-save-resumed": { userMessage?: string; description?: string };
  // Broadcast by the settings page after every change of the template list.
  "templates-changed": null;
}
export type EventName = keyof EventPayloads;

export const EVENT_NAMES: readonly EventName[] = [
  "recording-started",
  "recording-stopped",
  "recording-paused",
  "recording-resumed",
  "recording-stop-complete",
  "model-config-updated",
  "parakeet-model-download-progress",
  "parakeet-model-download-complete",
  "parakeet-model-download-error",
  "builtin-ai-download-progress",
  "import-progress",
  "import-complete",
  "import-error",
  "recording-shutdown-progress",
  "retranscription-progress",
  "retranscription-complete",
  "retranscription-error",
  "ollama-model-download-progress",
  "ollama-model-download-complete",
  "ollama-model-download-error",
  "meeting-detected",
  "stop-recording-prompt-updated",
  "transcript-update",
  "transcription-error",
  "recording-error",
  "recording-save-resumed",
  "templates-changed",
];
