// The records that commands answer and events carry, with the field names the back end
// sends. Shared by the catalogue, the state services and the pages.

export interface OnboardingModelStatus {
  parakeet: string;
  summary: string;
}

export interface OnboardingStatus {
  version: string;
  completed: boolean;
  current_step: number;
  model_status: OnboardingModelStatus;
  last_updated: string;
}

export interface SecureStorageStatus {
  available: boolean;
  error: string | null;
}

// One entry of the meeting list (newest first as the back end returns them).
export interface MeetingListEntry {
  id: string;
  title: string;
  created_at: string;
}

export interface SearchResult {
  id: string;
  title: string;
  matchContext: string;
  timestamp: string;
}

// One transcript line of a stored meeting.
export interface TranscriptLine {
  id: string;
  text: string;
  timestamp: string;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
  duration?: number | null;
  [field: string]: unknown;
}

export interface MeetingDetails {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  transcripts: TranscriptLine[];
}

// `get_recording_state`'s answer; durations in seconds.
export interface RecordingStateAnswer {
  is_recording: boolean;
  is_paused: boolean;
  is_active: boolean;
  recording_duration: number | null;
  active_duration: number | null;
  total_pause_duration?: number | null;
  current_pause_duration?: number | null;
}

export interface RecordingPreferences {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  processing_mode?: string;
  preferred_mic_device: string | null;
  preferred_system_device: string | null;
}

export interface NotificationPreferences {
  show_recording_started: boolean;
  show_recording_stopped: boolean;
  [field: string]: unknown;
}

// Kept as the back end sends it.
export interface NotificationSettings {
  recording_notifications: boolean;
  time_based_reminders: boolean;
  meeting_reminders: unknown;
  respect_do_not_disturb: boolean;
  notification_sound: boolean;
  system_permission_granted: boolean;
  consent_given: boolean;
  manual_dnd_mode: boolean;
  notification_preferences: NotificationPreferences;
  [field: string]: unknown;
}

// The summary model configuration as the pages hold it (and as the
// "model-config-updated" broadcast carries it, with `hasApiKey`).
export interface ModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  ollamaEndpoint: string | null;
  // Only for the provider "custom-openai".
  customOpenAIEndpoint?: string;
  customOpenAIModel?: string;
  customOpenAIHasApiKey?: boolean;
  maxTokens?: number | null;
  temperature?: number | null;
  topP?: number | null;
}

// `api_get_model_config`'s answer.
export interface StoredModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  hasApiKey?: boolean;
  ollamaEndpoint: string | null;
}

// `api_get_custom_openai_config`'s answer (never the key itself).
export interface CustomOpenAIConfig {
  endpoint: string;
  hasApiKey: boolean;
  model: string;
  maxTokens: number | null;
  temperature: number | null;
  topP: number | null;
}

export interface TranscriptModelConfig {
  provider: string;
  model: string;
  hasApiKey: boolean;
}

export interface ProviderKeyStatuses {
  claude: boolean;
  groq: boolean;
  openai: boolean;
  openrouter: boolean;
}

export interface OllamaModel {
  name: string;
  id: string;
  size: string;
  modified: string;
}

// `api_get_summary`'s answer.
export interface SummaryAnswer {
  status: string;
  meetingName?: string | null;
  meeting_id?: string;
  start?: string | null;
  end?: string | null;
  data?: unknown;
  error?: string | null;
}

export interface SaveStatus {
  status: string;
  message: string;
}

export interface ConnectionTestResult extends SaveStatus {
  http_status?: number;
}

// A speech model's state: a plain text, or a record with one key.
export type ParakeetModelStatus =
  | "Available"
  | "Missing"
  | "Verifying"
  | { Downloading: number | { progress: number } }
  | { Verifying: unknown }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } };

export interface ParakeetModelInfo {
  name: string;
  path: string;
  status: ParakeetModelStatus;
  size_mb: number;
  quantization: string;
  speed: string;
  description: string;
}

export interface BuiltinModelStatus {
  type: "not_downloaded" | "downloading" | "available" | "corrupted" | "error";
  progress?: number;
  file_size?: number;
  expected_min_size?: number;
  [field: string]: unknown;
}

export interface BuiltinModelInfo {
  name: string;
  display_name: string;
  status: BuiltinModelStatus;
  path: string;
  size_mb: number;
  context_size: number;
  description: string;
  gguf_file: string;
}

export interface RecommendedModel {
  recommended_model: string;
  system_ram_gb: number;
  platform: string;
  reason: string;
}

// Event payloads.
export interface RecordingStartedPayload {
  message: string;
  devices?: unknown;
  workers?: unknown;
  processing_mode?: string;
}

export interface RecordingStoppedPayload {
  message: string;
  folder_path?: string | null;
  meeting_name?: string | null;
  processing_mode?: string;
  // Present only when the stop could not bring the audio into audio.mp4.
  save_failure?: SaveFailure | null;
}

// What a stop could not save: the checkpoints kept in the meeting folder for recovery,
// with their seconds, those that the meeting folder refused and the program's data
// folder took (null: none), and the seconds that were never written (null: not known).
export interface SaveFailure {
  checkpoints_folder: string;
  error: string;
  kept_checkpoints: { file: string; seconds: number }[];
  kept_seconds: number;
  kept_elsewhere?: { folder: string; seconds: number } | null;
  unwritten_seconds: number | null;
}

// One file of a model in the model manifest (`model_artifact_files`).
export interface ModelArtifactFile {
  filename: string;
  size_bytes: number;
  url: string;
}

// `check_for_update`'s answer when a newer version is published.
export interface UpdateInfo {
  version: string;
  url: string;
  notes?: string | null;
}

// "parakeet-model-download-progress": the full form while a download or import runs;
// a cancel sends only `modelName`, `progress` 0 and status "cancelled".
export interface ParakeetDownloadProgress {
  modelName: string;
  progress: number;
  downloaded_bytes?: number;
  total_bytes?: number;
  downloaded_mb?: number | null;
  total_mb?: number | null;
  speed_mbps?: number | null;
  status?: "downloading" | "completed" | "cancelled" | string;
}

// "builtin-ai-download-progress".
export interface BuiltinDownloadProgress {
  model: string;
  progress: number;
  downloaded_mb?: number | null;
  total_mb?: number | null;
  speed_mbps?: number | null;
  status?: "downloading" | "completed" | "cancelled" | "error" | string;
  error?: string;
}

// `api_get_meeting_metadata`'s answer.
export interface MeetingMetadata {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  folder_path?: string | null;
}

// One page of `api_get_meeting_transcripts`.
export interface TranscriptPage {
  transcripts: TranscriptLine[];
  total_count: number;
  has_more: boolean;
}

// A meeting's stored summary context.
export interface SummaryContextRecord {
  attendees?: string | null;
  extraContext?: string | null;
  templateId?: string | null;
}

export interface TemplateListEntry {
  id: string;
  name: string;
  description: string;
}

// `get_audio_devices`: "Input" devices are microphones, "Output" devices system audio.
export interface AudioDevice {
  name: string;
  device_type: "Input" | "Output" | string;
}

// What the running recording captures (`get_capture_status`; null without a recording):
// whether any capture stream runs, and the devices whose stream has stopped.
export interface CaptureStatus {
  capturing: boolean;
  missing_devices: { device_name: string; device_type: "Microphone" | "SystemAudio" }[];
}

// One system-audio capture method (`get_audio_backend_info`).
export interface AudioBackendInfo {
  id: string;
  name: string;
  description: string;
}

// A validated audio file (`validate_audio_file_command`, `select_and_validate_audio_command`).
export interface AudioFileInfo {
  path: string;
  filename: string;
  duration_seconds: number;
  size_bytes: number;
  format: string;
}

// "import-progress".
export interface ImportProgress {
  stage: string;
  progress_percentage: number;
  message: string;
}

// "import-complete".
export interface ImportResult {
  meeting_id: string;
  title: string;
  segments_count: number;
  duration_seconds: number | null;
}

// A detected meeting ("meeting-detected", and the last one in the detection status).
export interface MeetingDetection {
  platform: string;
  apps: string[];
  reason: string;
  confidence: number;
  prompt_key: string;
  suggested_meeting_name?: string | null;
}

// "stop-recording-prompt-updated".
export interface StopPromptUpdate {
  reason: string;
  recording_minutes: number;
}

// `get_meeting_detection_status`'s answer (the fields the prompt windows read).
export interface MeetingDetectionStatus {
  last_detection: MeetingDetection | null;
  last_detected_apps: string[];
  stop_prompt_reason: string | null;
  [field: string]: unknown;
}

export interface BackgroundRecordingSettings {
  run_in_background_on_close: boolean;
  launch_at_login: boolean;
  meeting_detection_enabled: boolean;
  recording_prompt_enabled: boolean;
  recording_widget_enabled: boolean;
  auto_stop_detected_recordings_enabled: boolean;
  stop_prompt_enabled: boolean;
  long_recording_reminder_minutes: number;
  auto_stop_grace_seconds: number;
  meeting_detection_poll_seconds: number;
  prompt_cooldown_seconds: number;
  allowed_detection_apps: string[];
  blocked_detection_apps: string[];
}

// A hosted provider's model (`get_openai_models` and its kin); OpenRouter adds more.
export interface HostedModel {
  id: string;
  name?: string;
  [field: string]: unknown;
}

export interface SummaryPromptConfig {
  customPrompt: string | null;
  defaultPrompt: string;
  defaultTemplateId: string | null;
}

export interface TemplateListItem {
  id: string;
  name: string;
  description: string;
  isBuiltin: boolean;
  hasCustomFile: boolean;
}

export interface TemplateLoadError {
  id: string;
  error: string;
}

export interface TemplateJsonAnswer {
  id: string;
  json: string;
  source: string;
  isBuiltin: boolean;
}
