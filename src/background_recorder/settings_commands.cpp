/*
 * Reads and applies the background recording settings for the settings page, working across the
 * settings store, the launch-at-login facility and the meeting detector. Reading starts from the
 * stored record and lets the facility replace one field. Writing goes through the facility, the
 * store and the detector in turn, and a failure leaves the steps before it in effect. Both
 * functions are registered as tasks, so waiting on the disk or the platform happens off the
 * delivering thread.
 */
#include "background_recorder/settings_commands.h"

#include "background_recorder/detection_control.h"
#include "platform/autostart/launch_at_login.h"
#include "platform/store/store.h"

namespace velmora::background_recorder {

std::expected<BackgroundRecordingSettings, std::string> get_background_recording_settings(core::AppHandle& app) {
  auto settings = load_background_recording_settings(app);
  if (!settings) return std::unexpected("Failed to load background recording settings: " + settings.error());
  if (auto facility = app.state.get<platform::LaunchAtLogin>()) {
    // Changes only the copy being returned. The store is not written, so a login item switched
    // outside the program shows here while the saved value stays as it was.
    if (auto enabled = facility->is_enabled()) settings->launch_at_login = *enabled;
  }
  return settings;
}

std::expected<void, std::string> set_background_recording_settings(core::AppHandle& app,
                                                                   const BackgroundRecordingSettings& settings) {
  auto facility = app.state.get<platform::LaunchAtLogin>();
  const char* prefix =
      settings.launch_at_login ? "Failed to enable launch at login: " : "Failed to disable launch at login: ";
  // Applies to switching off as well: without the facility nothing is saved and the detector is
  // left alone.
  if (!facility) return std::unexpected(std::string(prefix) + "launch at login is not available");
  auto switched = settings.launch_at_login ? facility->enable() : facility->disable();
  if (!switched) return std::unexpected(prefix + switched.error());

  auto store = platform::store::open_store(app.paths.data_dir, kSettingsStoreFile);
  if (!store) return std::unexpected("Failed to save background recording settings: " + store.error());
  (*store)->set(kSettingsStoreKey, to_json_value(settings));
  if (auto saved = (*store)->save(); !saved) {
    return std::unexpected("Failed to save background recording settings: " + saved.error());
  }

  // Reached only after a successful save, so when the detector fails to start the caller gets its
  // error although the new settings are already stored.
  if (settings.meeting_detection_enabled) return start_meeting_detector(app);
  stop_meeting_detector(app);
  return {};
}

void register_settings_commands(commands::CommandTable& table) {
  using namespace commands;
  table.task(
      "get_background_recording_settings",
      [](core::AppHandle& app) { return get_background_recording_settings(app); }, app_handle());
  // Handler parameters follow the declaration order, settings then app. Settings that cannot be
  // decoded end the call before anything is switched.
  table.task(
      "set_background_recording_settings",
      [](const BackgroundRecordingSettings& settings, core::AppHandle& app) {
        return set_background_recording_settings(app, settings);
      },
      arg<BackgroundRecordingSettings>("settings"), app_handle());
}

}  // namespace velmora::background_recorder
