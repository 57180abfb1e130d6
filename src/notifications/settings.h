// The notification settings: the two records, their defaults, their JSON forms and the
// store of `notifications.json` (in the user's data folder, subfolder "velmora").
//
// The document is replaced whole (written to a temporary file, then renamed), so a
// reader or a crash sees the old document or the new one, never a mix. A document that
// does not parse is set aside as `notifications.json.corrupt` (with a warning) before
// anything is written in its place, so the user's values are never overwritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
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

// The folder of the settings document: "<user data folder>/velmora"; empty when the user
// data folder is unknown.
std::filesystem::path notification_settings_folder(const core::AppPaths& paths);

// Reads and writes the settings document. Holds its path and one lock; no copy of the
// settings. Every file operation runs on the runtime's blocking pool while the caller
// waits. Operations on one store take turns: a flag change loads, changes and saves
// under the lock, so two changes at once both reach the document.
class NotificationSettingsStore {
 public:
  // The store of `<user data folder>/velmora/notifications.json`; creates the folder
  // "velmora" (with its parents). Fails with "Could not find config directory" when the
  // user data folder is unknown, or with the file system's text.
  static std::expected<std::shared_ptr<NotificationSettingsStore>, std::string> create(core::AppHandle& app);

  NotificationSettingsStore(std::filesystem::path path, core::Runtime* runtime);
  const std::filesystem::path& path() const { return path_; }

  // The stored settings; the defaults when the file's attributes cannot be read (no file).
  // Fails with the read error or the parse error; a document that does not parse is
  // first renamed to `corrupt_path()` (replacing an earlier one) with a warning.
  std::expected<NotificationSettings, std::string> load() const;
  // The stored settings for a caller that will write the document back: as `load`, but
  // a document that did not parse and was set aside gives the defaults. Fails (and the
  // caller must not write) when the document is there but cannot be read or set aside.
  std::expected<NotificationSettings, std::string> load_for_rewrite() const;
  // Replaces the whole document atomically. A document the user made read-only is
  // refused with the permission error, as writing it in place would be.
  std::expected<void, std::string> save(const NotificationSettings& settings) const;

  // Each loads the document (the defaults when it was set aside), changes one flag and
  // saves it, all under the store's lock; a document that cannot be read is left alone
  // and the change fails with the read error.
  std::expected<void, std::string> set_consent_given(bool value) const;
  std::expected<void, std::string> set_system_permission_granted(bool value) const;
  std::expected<void, std::string> set_manual_dnd_mode(bool value) const;

  // Where a document that does not parse is kept: "notifications.json.corrupt".
  std::filesystem::path corrupt_path() const;

 private:
  struct Loaded;
  Loaded load_locked() const;
  std::expected<void, std::string> save_locked(const NotificationSettings& settings) const;
  template <class F>
  std::expected<void, std::string> change_flag(F change, const char* message, bool value) const;

  std::filesystem::path path_;
  core::Runtime* runtime_;
  // Held across a whole load-change-save; a plain lock, never held while another is taken.
  mutable std::mutex mutex_;
};

}  // namespace velmora::notifications
