// The notification settings: the two records, their defaults, their JSON forms and the
// store of `notifications.json` (in the user's data folder, subfolder "velmora").
//
// The document is written in place (no temporary file): a failed write may leave it
// missing, empty or partly written; a document that cannot be read later counts as the
// defaults for every caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::notifications {

struct NotificationPreferences {
  bool show_recording_started = false;
  bool show_recording_stopped = false;
  bool show_recording_paused = true;
  bool show_recording_resumed = true;
  bool show_transcription_complete = true;
  bool show_meeting_reminders = true;
  bool show_system_errors = true;
  std::vector<std::uint64_t> meeting_reminder_minutes = {15, 5};

  bool operator==(const NotificationPreferences&) const = default;
};

struct NotificationSettings {
  bool recording_notifications = true;
  bool time_based_reminders = true;
  bool meeting_reminders = true;
  bool respect_do_not_disturb = true;
  bool notification_sound = true;
  bool system_permission_granted = false;
  bool consent_given = false;
  bool manual_dnd_mode = false;
  NotificationPreferences notification_preferences;

  bool operator==(const NotificationSettings&) const = default;
};

NotificationSettings default_notification_settings();

// Members in table order (commands answer this form).
void to_json(core::Json& json, const NotificationPreferences& preferences);
void to_json(core::Json& json, const NotificationSettings& settings);

// The document's text: pretty-printed with two spaces, keys in table order, `[]` for an
// empty reminder list, no line feed after the final `}`.
std::string write_notification_settings(const NotificationSettings& settings);

// A parsed JSON value as settings: an object holding all nine keys (the preferences all
// eight), other keys skipped, or an array of the values in key order. Fails with the
// reader's message (the member at fault named first).
std::expected<NotificationSettings, std::string> read_notification_settings(const core::Json& value);

// A document's text as settings: one JSON value (duplicate keys refused, nothing but white
// space after it), then the rules above.
std::expected<NotificationSettings, std::string> parse_notification_settings(std::string_view text);

// Reads and writes the settings document. Holds only its path; no lock, no copy of the
// settings. Every file operation runs on the runtime's blocking pool while the caller
// waits. Two operations at once may interleave (the last save wins).
class NotificationSettingsStore {
 public:
  // The store of `<user data folder>/velmora/notifications.json`; creates the folder
  // "velmora" (with its parents). Fails with "Could not find config directory" when the
  // user data folder is unknown, or with the file system's text.
  static std::expected<std::shared_ptr<NotificationSettingsStore>, std::string> create(core::AppHandle& app);

  NotificationSettingsStore(std::filesystem::path path, core::Runtime* runtime);
  const std::filesystem::path& path() const { return path_; }

  // The stored settings; the defaults when the file's attributes cannot be read (no file).
  // Fails with the read error or the parse error.
  std::expected<NotificationSettings, std::string> load() const;
  // Writes the whole document (created or emptied, then written).
  std::expected<void, std::string> save(const NotificationSettings& settings) const;

  // Each loads the document (the defaults when that fails), changes one flag and saves it.
  std::expected<void, std::string> set_consent_given(bool value) const;
  std::expected<void, std::string> set_system_permission_granted(bool value) const;
  std::expected<void, std::string> set_manual_dnd_mode(bool value) const;

 private:
  template <class F>
  std::expected<void, std::string> change_flag(F change, const char* message, bool value) const;

  std::filesystem::path path_;
  core::Runtime* runtime_;
};

}  // namespace velmora::notifications
