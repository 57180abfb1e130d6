// The recording-control commands of the front end: the three start commands, the stop,
// pause and resume, the state queries, device reconnection and device events, the
// recording preferences and recordings folder, and the capture-backend commands.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/recording/recording_start.h"
#include "commands/table.h"
#include "core/app_handle.h"

namespace velmora::audio {

// `start_recording`: refuses while `IS_RECORDING` is set ("Recording already in
// progress"), runs the named-device start and answers its error behind "Failed to
// start recording: " (a failed manager start thus carries that prefix twice). On
// success: a tray refresh and the recording-started notification with `meeting_name`
// exactly as given (its failure is only logged). Log target "app_lib".
std::expected<void, std::string> start_recording(core::AppHandle& app, const RecordingPlatform& platform,
                                                 std::optional<std::string> mic_device_name,
                                                 std::optional<std::string> system_device_name,
                                                 std::optional<std::string> meeting_name);

// The body of `start_recording_with_devices` and
// `start_recording_with_devices_and_meeting`: with either device name the named-device
// start, else the default-device start; its error unchanged. On success the
// recording-started notification (its failure only logged). Log target "app_lib".
std::expected<void, std::string> start_recording_from_command(core::AppHandle& app, const RecordingPlatform& platform,
                                                              std::optional<std::string> mic_device_name,
                                                              std::optional<std::string> system_device_name,
                                                              std::optional<std::string> meeting_name);

// Every recording-control command, all tasks: `start_recording`,
// `start_recording_with_devices`, `start_recording_with_devices_and_meeting`,
// `stop_recording`, `pause_recording`, `resume_recording`, `get_recording_state`,
// `is_recording_paused`, `is_recording`, `get_meeting_folder_path`,
// `get_recording_meeting_name`, `get_transcript_history`, `attempt_device_reconnect`,
// `get_reconnection_status`, `poll_audio_device_events`, `get_capture_status`,
// `get_recording_preferences`, `set_recording_preferences`, `select_recording_folder`,
// `open_recordings_folder`, `get_default_recordings_folder_path`,
// `get_audio_backend_info`, `get_available_audio_backends`, `get_current_audio_backend`,
// `set_audio_backend`. Null members of `platform` take this system's own.
void register_recording_commands(commands::CommandTable& table, RecordingPlatform platform = {});

}  // namespace velmora::audio
