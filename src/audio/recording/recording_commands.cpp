/*
 * Puts the recording functions behind named commands of the front end and adds what a start needs
 * around it: log lines, a tray refresh and the started notification. `register_recording_commands`
 * completes the platform once and shares it with the handlers that need it. The three start
 * commands run through `start_recording` or `start_recording_from_command`, while most other
 * handlers pass their arguments straight on to functions of neighbouring modules. No recording
 * state is kept here; the only flag read directly is `IS_RECORDING`.
 */
#include "audio/recording/recording_commands.h"

#include "audio/recording/capture_backend_commands.h"
#include "audio/recording/capture_status.h"
#include "audio/recording/device_reconnect.h"
#include "audio/recording_flag.h"
#include "audio/recording/recording_pause.h"
#include "audio/recording/recording_preferences.h"
#include "audio/recording/recording_stop.h"
#include "core/log.h"
#include "notifications/recording_notifier.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingCommandsTarget = "app_lib";

// The recording-started notification; a failure is only logged.
void notify_started(core::AppHandle& app, const std::optional<std::string>& meeting_name, bool log_success) {
  // By now the recording runs, so a notification that cannot be shown must not turn the start into
  // an error. `log_success` is set only by `start_recording`, which is why the other start leaves
  // no success line for it.
  if (auto shown = notifications::show_recording_started_notification(app, meeting_name); !shown) {
    VL_ERROR(kRecordingCommandsTarget, "Failed to show recording started notification: {}", shown.error());
  } else if (log_success) {
    VL_INFO(kRecordingCommandsTarget, "Successfully showed recording started notification");
  }
}

}  // namespace

std::expected<void, std::string> start_recording(core::AppHandle& app, const RecordingPlatform& platform,
                                                 std::optional<std::string> mic_device_name,
                                                 std::optional<std::string> system_device_name,
                                                 std::optional<std::string> meeting_name) {
  VL_INFO(kRecordingCommandsTarget, "🔥 CALLED start_recording with meeting: {}", debug_optional(meeting_name));
  VL_INFO(kRecordingCommandsTarget, "📋 Backend received parameters - mic: {}, system: {}, meeting: {}", debug_optional(mic_device_name),
          debug_optional(system_device_name), debug_optional(meeting_name));
  // Tested before any device work, so a second request goes no further and gets this plain text
  // without the "Failed to start recording: " prefix.
  if (IS_RECORDING.load()) return std::unexpected(std::string("Recording already in progress"));
  // The names are passed as they came, missing ones included: unlike
  // `start_recording_from_command`, this function does not turn to the default-device start
  // itself.
  auto started = start_recording_with_named_devices(app, platform, mic_device_name, system_device_name, meeting_name);
  if (!started) {
    VL_ERROR(kRecordingCommandsTarget, "Failed to start audio recording: {}", started.error());
    return std::unexpected("Failed to start recording: " + started.error());
  }
  // Only reached after a successful start: refresh and notification must stay behind the error
  // return, or a refused start would be announced as a running recording.
  platform::update_tray_menu(app);
  VL_INFO(kRecordingCommandsTarget, "Recording started successfully");
  notify_started(app, meeting_name, true);
  return {};
}

std::expected<void, std::string> start_recording_from_command(core::AppHandle& app, const RecordingPlatform& platform,
                                                              std::optional<std::string> mic_device_name,
                                                              std::optional<std::string> system_device_name,
                                                              std::optional<std::string> meeting_name) {
  VL_INFO(kRecordingCommandsTarget, "🚀 CALLED start_recording_with_devices_and_meeting - Mic: {}, System: {}, Meeting: {}",
          debug_optional(mic_device_name), debug_optional(system_device_name), debug_optional(meeting_name));
  // Default construction means success here, so each branch has to assign its result; a new branch
  // that forgot to would be reported as a started recording.
  std::expected<void, std::string> started;
  // One name is enough for the named start; the other then goes on as missing. What counts is
  // presence, not content: an empty string from the front end is a given name and does not lead to
  // the defaults.
  if (mic_device_name || system_device_name) {
    VL_INFO(kRecordingCommandsTarget, "Starting with specified devices: mic={}, system={}, meeting={}", debug_optional(mic_device_name),
            debug_optional(system_device_name), debug_optional(meeting_name));
    started = start_recording_with_named_devices(app, platform, mic_device_name, system_device_name, meeting_name);
  } else {
    VL_INFO(kRecordingCommandsTarget, "No devices specified, starting with defaults and meeting: {}", debug_optional(meeting_name));
    started = start_recording_with_default_devices(app, platform, meeting_name);
  }
  if (!started) {
    VL_ERROR(kRecordingCommandsTarget, "{}", started.error());
    return started;
  }
  VL_INFO(kRecordingCommandsTarget, "Recording started successfully");
  notify_started(app, meeting_name, false);
  return {};
}

void register_recording_commands(commands::CommandTable& table, RecordingPlatform given) {
  using namespace commands;
  // Handlers can run after this function has returned, so they hold the platform by shared
  // ownership, and one const copy serves them all. Resolving it here fills null members once,
  // before a handler dereferences them.
  const auto platform = std::make_shared<const RecordingPlatform>(resolve_recording_platform(std::move(given)));
  using Name = std::optional<std::string>;

  // The argument descriptors after the handler stand in the order of its parameters:
  // "micDeviceName" feeds `mic`, "systemDeviceName" feeds `system`. Both have the same type, so
  // swapping the two would still compile and exchange the devices.
  table.task(
      "start_recording",
      [platform](Name mic, Name system, Name meeting, core::AppHandle& app) {
        return start_recording(app, *platform, std::move(mic), std::move(system), std::move(meeting));
      },
      optional_arg<std::string>("micDeviceName"), optional_arg<std::string>("systemDeviceName"),
      optional_arg<std::string>("meetingName"), app_handle());
  table.task(
      "start_recording_with_devices",
      [platform](Name mic, Name system, core::AppHandle& app) {
        return start_recording_from_command(app, *platform, std::move(mic), std::move(system), std::nullopt);
      },
      optional_arg<std::string>("micDeviceName"), optional_arg<std::string>("systemDeviceName"), app_handle());
  table.task(
      "start_recording_with_devices_and_meeting",
      [platform](Name mic, Name system, Name meeting, core::AppHandle& app) {
        return start_recording_from_command(app, *platform, std::move(mic), std::move(system), std::move(meeting));
      },
      optional_arg<std::string>("micDeviceName"), optional_arg<std::string>("systemDeviceName"),
      optional_arg<std::string>("meetingName"), app_handle());

  // Stop, pause and resume, and the state queries.
  table.task(
      "stop_recording", [](RecordingArgs args, core::AppHandle& app) { return stop_recording(app, args.save_path); },
      arg<RecordingArgs>("args"), app_handle());
  // Neither this handler nor the next tests whether a recording runs; that is left to the called
  // function, whose result becomes the answer.
  table.task("pause_recording", [](core::AppHandle& app) { return pause_active_recording(app); }, app_handle());
  table.task("resume_recording", [](core::AppHandle& app) { return resume_active_recording(app); }, app_handle());
  table.task("get_recording_state", [] { return get_recording_state(); });
  table.task("is_recording_paused", [] { return is_recording_paused(); });
  table.task("is_recording", [] { return is_recording(); });
  table.task("get_meeting_folder_path", [] { return get_meeting_folder_path(); });
  table.task("get_recording_meeting_name", [] { return get_recording_meeting_name(); });
  table.task("get_transcript_history", [] { return get_transcript_history(); });

  // The capture devices of the running recording.
  table.task(
      "attempt_device_reconnect",
      [](std::string name, std::string type, core::AppHandle& app) { return attempt_device_reconnect(app, name, type); },
      arg<std::string>("deviceName"), arg<std::string>("deviceType"), app_handle());
  table.task("get_reconnection_status", [] { return get_reconnection_status(); });
  table.task("poll_audio_device_events", [] { return poll_audio_device_events(); });
  table.task("get_capture_status", [] { return get_capture_status(); });

  // Preferences and the recordings folder.
  table.task("get_recording_preferences", [](core::AppHandle& app) { return load_recording_preferences(app); },
             app_handle());
  table.task(
      "set_recording_preferences",
      [](RecordingPreferences preferences, core::AppHandle& app) { return set_recording_preferences(app, preferences); },
      arg<RecordingPreferences>("preferences"), app_handle());
  table.task("select_recording_folder", [] {
    VL_WARN("app_lib::audio::recording_preferences", "Folder selection not yet implemented - using dialog plugin");
  });
  // Uses the same resolved platform as the start commands: `folder_opener` is dereferenced without
  // a test because `resolve_recording_platform` has already replaced a null member.
  table.task(
      "open_recordings_folder",
      [platform](core::AppHandle& app) { return open_recordings_folder(app, *platform->folder_opener); },
      app_handle());
  table.task("get_default_recordings_folder_path",
             [](core::AppHandle& app) { return get_default_recordings_folder_path(app); }, app_handle());

  // Capture backends.
  table.task("get_audio_backend_info", [] { return get_audio_backend_info(); });
  table.task("get_available_audio_backends", [] { return get_available_audio_backends(); });
  table.task("get_current_audio_backend", [] { return get_current_audio_backend(); });
  // The name is passed on as text; which names are accepted is decided in `set_audio_backend`, not
  // here.
  table.task("set_audio_backend", [](std::string backend) { return set_audio_backend(backend); },
             arg<std::string>("backend"));
}

}  // namespace velmora::audio
