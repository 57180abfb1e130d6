/*
 * Fills a command table with handlers for audio devices, permissions, system-audio monitoring and
 * level monitoring. Each entry pairs a name with a lambda, followed by descriptors of the
 * arguments that lambda takes, in the same order. Handlers that query devices share one audio
 * host, while the system-audio monitoring ones share a detector slot. Failures travel back as the
 * error text of a `std::expected`.
 */
#include "audio/devices/device_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/devices/discovery.h"
#include "audio/devices/level_monitor.h"
#include "audio/devices/output_commands.h"
#include "audio/devices/system_audio_detector.h"
#include "core/log.h"

namespace velmora::audio {

void register_device_commands(commands::CommandTable& table, std::shared_ptr<platform::AudioHost> host) {
  using namespace commands;
  // The lambda captures its own copy of the shared pointer, so the host lives at least as long as
  // the handler, even once this function has returned.
  table.task("get_audio_devices", [host]() -> std::expected<core::Json, std::string> {
    auto devices = list_windows_audio_devices(*host);
    if (!devices) return std::unexpected(fmt::format("Failed to list audio devices: {}", devices.error()));
    return core::Json(*devices);
  });

  // The active output and the permission answers.
  table.task("get_active_audio_output", [host] { return get_active_audio_output(*host); });
  table.task("trigger_microphone_permission", [host] { return trigger_microphone_permission(*host); });
  table.task("trigger_system_audio_permission_command", [](core::AppHandle& app) -> std::expected<bool, std::string> {
    // The closure can only yield true, so the one error this handler can return is a failed join.
    auto task = app.runtime->spawn_blocking([] {
      VL_INFO("app_lib::audio::permissions", "System audio permissions not required on this platform");
      return true;
    });
    auto joined = task.wait();
    if (!joined) return std::unexpected(fmt::format("Task join error: {}", joined.error().message));
    return *joined;
  }, app_handle());
  // Asks nothing of the system: the request has no effect and the check after it is a constant
  // true.
  table.task("request_screen_recording_permission_command", [] {});
  table.task("check_screen_recording_permission_command", [] { return true; });
  table.task("check_system_audio_permissions_command", [host] { return check_system_audio_permissions(*host); });
  table.task("list_system_audio_devices_command", [host] { return list_system_audio_devices(*host); });
  table.task("start_system_audio_capture_command", []() -> std::expected<void, std::string> {
    return std::unexpected(
        std::string("Failed to start system audio capture: System audio capture not yet implemented for this platform"));
  });

  // System-audio monitoring.
  auto slot = [] { return state<SystemAudioDetectorSlot>("state", "SystemAudioDetectorSlot"); };
  table.task("get_system_audio_monitoring_status",
             [](std::shared_ptr<SystemAudioDetectorSlot> s) { return system_audio_monitoring_status(*s); }, slot());
  // Status, start and stop name the same state key, so they act on one slot; start also needs the
  // app's events to report through.
  table.task("start_system_audio_monitoring",
             [](std::shared_ptr<SystemAudioDetectorSlot> s, core::AppHandle& app) {
               return start_system_audio_monitoring(*s, app.events);
             },
             slot(), app_handle());
  table.task("stop_system_audio_monitoring",
             [](std::shared_ptr<SystemAudioDetectorSlot> s) { return stop_system_audio_monitoring(*s); }, slot());

  // Level monitoring.
  table.task(
      "start_audio_level_monitoring",
      [](core::AppHandle& app, std::vector<std::string> device_names) {
        // Logged before the call below, which moves the list away and leaves its contents
        // unspecified.
        VL_INFO("app_lib", "Starting audio level monitoring for devices: {}", device_names);
        start_level_monitoring(app, std::move(device_names));
      },
      app_handle(), arg<std::vector<std::string>>("deviceNames"));
  table.task("stop_audio_level_monitoring", [] {
    VL_INFO("app_lib", "Stopping audio level monitoring");
    stop_level_monitoring();
  });
  // The answer is a snapshot of the flag: a start or stop running at the same time can outdate it
  // at once.
  table.task("is_audio_level_monitoring", [] { return LEVEL_MONITOR_RUNNING.load(); });
}

void register_device_commands(commands::CommandTable& table) {
  register_device_commands(table, platform::system_audio_host());
}

}  // namespace velmora::audio
