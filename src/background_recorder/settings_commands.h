// The settings page's two commands (main window only):
//   get_background_recording_settings {} -> the thirteen settings, `launch_at_login` as
//       the launch-at-login facility answers (the stored value when it cannot)
//   set_background_recording_settings {settings} -> null: launch at login switched,
//       the settings saved, then the detector started or stopped to match
#pragma once

#include <expected>
#include <string>

#include "background_recorder/settings.h"
#include "commands/table.h"
#include "core/app_handle.h"

namespace velmora::background_recorder {

std::expected<BackgroundRecordingSettings, std::string> get_background_recording_settings(core::AppHandle& app);
// In this order, stopping at the first failure: launch at login ("Failed to enable
// launch at login: {}" / "Failed to disable launch at login: {}"), the store ("Failed to
// save background recording settings: {}"), the detector (its own error).
std::expected<void, std::string> set_background_recording_settings(core::AppHandle& app,
                                                                   const BackgroundRecordingSettings& settings);

void register_settings_commands(commands::CommandTable& table);

}  // namespace velmora::background_recorder
