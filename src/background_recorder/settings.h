// The background-recording settings: what happens outside the main window (closing it,
// launch at login, meeting detection, prompts, the widget, automatic stop, reminders).
//
// They live in the key-value store file "background_recording_settings.json" under the
// key "settings" and are read afresh by every user; nothing keeps a copy in memory.
// Only the settings command writes the file; a load never does.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::background_recorder {

inline constexpr const char* kSettingsStoreFile = "background_recording_settings.json";
inline constexpr const char* kSettingsStoreKey = "settings";

struct BackgroundRecordingSettings {
  bool run_in_background_on_close = true;
  bool launch_at_login = false;
  bool meeting_detection_enabled = true;
  bool recording_prompt_enabled = true;
  bool recording_widget_enabled = true;
  std::uint64_t prompt_cooldown_seconds = 600;
  std::vector<std::string> allowed_detection_apps;
  std::vector<std::string> blocked_detection_apps;
  bool auto_stop_detected_recordings_enabled = true;
  std::uint64_t auto_stop_grace_seconds = 90;
  std::uint64_t meeting_detection_poll_seconds = 5;
  bool stop_prompt_enabled = true;
  std::uint64_t long_recording_reminder_minutes = 90;

  bool operator==(const BackgroundRecordingSettings&) const = default;
};

// The defaults, with fresh lists.
BackgroundRecordingSettings default_background_recording_settings();

// Reads a stored value or a command argument. An object needs its first eight keys (the
// last five take their defaults when missing) and ignores unknown keys; an array holds
// the values by position, at least eight and at most thirteen. A value of the wrong
// type anywhere (null, a boolean as text, a negative or fractional integer, a list
// with something other than text) makes the whole value unreadable: the error says
// which key and what was found.
std::expected<BackgroundRecordingSettings, std::string> read_background_recording_settings(const core::Json& value);

// The JSON object with all thirteen keys in their order.
core::Json to_json_value(const BackgroundRecordingSettings& settings);
void to_json(core::Json& json, const BackgroundRecordingSettings& settings);

// Opens the store file in the data folder and reads "settings": the defaults when the
// key is absent or unreadable (silently). Fails only with the store's error (a file
// that cannot be opened or is not one JSON object). Writes nothing. Blocks (file).
std::expected<BackgroundRecordingSettings, std::string> load_background_recording_settings(core::AppHandle& app);

// The same, defaults when the store fails too (the error is dropped).
BackgroundRecordingSettings load_background_recording_settings_or_default(core::AppHandle& app);

}  // namespace velmora::background_recorder

namespace velmora::commands {

// The `settings` argument of `set_background_recording_settings`, read by the same rules
// as the stored value.
template <>
struct ArgType<background_recorder::BackgroundRecordingSettings> {
  static std::string name() { return "BackgroundRecordingSettings"; }
  static std::expected<background_recorder::BackgroundRecordingSettings, std::string> decode(const core::Json& v) {
    return background_recorder::read_background_recording_settings(v);
  }
};

}  // namespace velmora::commands
