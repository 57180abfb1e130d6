/*
 * Converts the notification settings to JSON and back, and keeps them in one document on disk. A
 * read goes from raw bytes through the JSON parser to a strict reader that picks members by their
 * position in the key tables, so tables, flag pointer arrays and the fixed indexes 7 and 8 must
 * stay in step. The store's loading and saving methods take its mutex first and then call the
 * `_locked` helpers, which do their file work on the runtime's blocking pool. A failed load also
 * tells whether the document was moved away, which decides whether a rewriting caller may go on
 * with the defaults.
 */
#include "notifications/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "commands/args.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "notifications/json_readers.h"

namespace velmora::notifications {
namespace {

constexpr const char* kSettingsTarget = "app_lib::notifications::settings";

// Position matters here: entry i is stored through `flags[i]` in `read_notification_settings`, so
// "consent_given" at index 6 lands in `flags[6]`. The nested record must stay last, at index 8,
// after the eight flags.
constexpr std::array<const char*, 9> kSettingsKeys = {
    "recording_notifications", "time_based_reminders", "meeting_reminders",
    "respect_do_not_disturb",  "notification_sound",   "system_permission_granted",
    "consent_given",           "manual_dnd_mode",      "notification_preferences",
};
// The seven flags come first, in the order of the `flags` array in `read_preferences`; the
// reminder list is read by its index, 7.
constexpr std::array<const char*, 8> kPreferenceKeys = {
    "show_recording_started",      "show_recording_stopped", "show_recording_paused", "show_recording_resumed",
    "show_transcription_complete", "show_meeting_reminders", "show_system_errors",    "meeting_reminder_minutes",
};

using json_read::member_error;

// The error from `required` is passed on as it is, while a value of the wrong type gets the
// member's name added, since `boolean` sees only the value.
std::expected<bool, std::string> bool_member(const json_read::RecordValues& values, std::size_t index,
                                             std::span<const char* const> names) {
  auto found = json_read::required(values, index, names);
  if (!found) return std::unexpected(found.error());
  auto value = json_read::boolean(**found);
  if (!value) return std::unexpected(member_error(names[index], value.error()));
  return *value;
}

// One bad element fails the whole list. Order and duplicates are kept, and an empty array gives an
// empty list, not the default of 15 and 5.
std::expected<std::vector<std::uint64_t>, std::string> read_minutes(const core::Json& value) {
  if (!value.is_array()) return std::unexpected(commands::invalid_type_text(value, "a sequence"));
  std::vector<std::uint64_t> minutes;
  minutes.reserve(value.size());
  for (const auto& element : value) {
    auto minute = json_read::unsigned64(element);
    if (!minute) return std::unexpected(minute.error());
    minutes.push_back(*minute);
  }
  return minutes;
}

std::expected<NotificationPreferences, std::string> read_preferences(const core::Json& value) {
  std::span<const char* const> names(kPreferenceKeys);
  auto values = json_read::record_values(value, "NotificationPreferences", names);
  if (!values) return std::unexpected(values.error());
  NotificationPreferences out;
  // Pointers into `out`, in key table order, let one loop fill all the flags. The loop ends at the
  // size of this array, so index 7, which is no flag, is left for the code below.
  bool* flags[] = {&out.show_recording_started,      &out.show_recording_stopped, &out.show_recording_paused,
                   &out.show_recording_resumed,      &out.show_transcription_complete,
                   &out.show_meeting_reminders,      &out.show_system_errors};
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    auto flag = bool_member(*values, i, names);
    if (!flag) return std::unexpected(flag.error());
    *flags[i] = *flag;
  }
  auto list = json_read::required(*values, 7, names);
  if (!list) return std::unexpected(list.error());
  auto minutes = read_minutes(**list);
  if (!minutes) return std::unexpected(member_error(names[7], minutes.error()));
  out.meeting_reminder_minutes = std::move(*minutes);
  return out;
}

// The largest notification settings document that is read.
constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads the whole document, which must be a regular file (not a link, not a pipe) of at
// most `kMaxSettingsFileBytes`; the error says why not.
std::expected<std::string, std::string> read_settings_file(const std::filesystem::path& path) {
  // Only the kind `Failed` is reported by its own message; the other kinds are described together
  // with the path.
  auto bytes = core::read_regular_file(path, kMaxSettingsFileBytes);
  if (!bytes) {
    if (bytes.error().kind == core::FileReadError::Kind::Failed) return std::unexpected(bytes.error().message());
    return std::unexpected(bytes.error().describe(path));
  }
  return std::move(*bytes);
}

// Runs `work` on the blocking pool and waits for it.
template <class R, class F>
std::expected<R, std::string> on_blocking_pool(core::Runtime* runtime, F work) {
  // Two layers of failure meet here: an error of the task itself becomes this function's error,
  // while an error returned by `work` stays inside the `R` value. Callers have to check both.
  auto result = runtime->spawn_blocking(std::move(work)).wait();
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace

NotificationSettings default_notification_settings() { return NotificationSettings{}; }

void to_json(core::Json& json, const NotificationPreferences& p) {
  json = core::Json::object();
  json["show_recording_started"] = p.show_recording_started;
  json["show_recording_stopped"] = p.show_recording_stopped;
  json["show_recording_paused"] = p.show_recording_paused;
  json["show_recording_resumed"] = p.show_recording_resumed;
  json["show_transcription_complete"] = p.show_transcription_complete;
  json["show_meeting_reminders"] = p.show_meeting_reminders;
  json["show_system_errors"] = p.show_system_errors;
  json["meeting_reminder_minutes"] = p.meeting_reminder_minutes;
}

// The last assignment converts the nested record through the overload above, so a change to the
// preferences' form shows up here by itself.
void to_json(core::Json& json, const NotificationSettings& s) {
  json = core::Json::object();
  json["recording_notifications"] = s.recording_notifications;
  json["time_based_reminders"] = s.time_based_reminders;
  json["meeting_reminders"] = s.meeting_reminders;
  json["respect_do_not_disturb"] = s.respect_do_not_disturb;
  json["notification_sound"] = s.notification_sound;
  json["system_permission_granted"] = s.system_permission_granted;
  json["consent_given"] = s.consent_given;
  json["manual_dnd_mode"] = s.manual_dnd_mode;
  json["notification_preferences"] = s.notification_preferences;
}

std::string write_notification_settings(const NotificationSettings& settings) {
  return core::dump_json_pretty(core::Json(settings), 2);
}

// All or nothing: the first member that fails, in key order, ends the read and `out` is dropped.
// Names are added from the inside out, so a bad reminder minute is first tagged with
// "meeting_reminder_minutes" and then with "notification_preferences".
std::expected<NotificationSettings, std::string> read_notification_settings(const core::Json& value) {
  std::span<const char* const> names(kSettingsKeys);
  auto values = json_read::record_values(value, "NotificationSettings", names);
  if (!values) return std::unexpected(values.error());
  NotificationSettings out;
  bool* flags[] = {&out.recording_notifications, &out.time_based_reminders,      &out.meeting_reminders,
                   &out.respect_do_not_disturb,  &out.notification_sound,        &out.system_permission_granted,
                   &out.consent_given,           &out.manual_dnd_mode};
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    auto flag = bool_member(*values, i, names);
    if (!flag) return std::unexpected(flag.error());
    *flags[i] = *flag;
  }
  auto nested = json_read::required(*values, 8, names);
  if (!nested) return std::unexpected(nested.error());
  auto preferences = read_preferences(**nested);
  if (!preferences) return std::unexpected(member_error(names[8], preferences.error()));
  out.notification_preferences = std::move(*preferences);
  return out;
}

// Broken JSON and valid JSON of the wrong shape both end as a plain text here, so `load_locked`
// sets both aside alike. The document `{}`, for instance, parses but lacks the required members.
std::expected<NotificationSettings, std::string> parse_notification_settings(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  return read_notification_settings(*parsed);
}

// The empty case is handled apart because joining an empty path with "velmora" would give a
// relative path, and the settings would land in the working directory.
std::filesystem::path notification_settings_folder(const core::AppPaths& paths) {
  return paths.user_data_dir.empty() ? std::filesystem::path() : paths.user_data_dir / "velmora";
}

std::expected<std::shared_ptr<NotificationSettingsStore>, std::string> NotificationSettingsStore::create(
    core::AppHandle& app) {
  const auto folder = notification_settings_folder(app.paths);
  if (folder.empty()) return std::unexpected(std::string("Could not find config directory"));
  // The folder is made before the store exists, so a later save finds a place to write into.
  if (auto made = core::make_private_folders(folder); !made) return std::unexpected(core::os_error_text(made.error()));
  return std::make_shared<NotificationSettingsStore>(folder / "notifications.json", app.runtime);
}

// The runtime is held as a plain pointer and not owned; it must outlive the store, as every load
// and save goes through it.
NotificationSettingsStore::NotificationSettingsStore(std::filesystem::path path, core::Runtime* runtime)
    : path_(std::move(path)), runtime_(runtime) {}

// What one look at the document found. `set_aside` is true when the document did not
// parse and now lies at `corrupt_path()`.
struct NotificationSettingsStore::Loaded {
  std::expected<NotificationSettings, std::string> settings;
  bool set_aside = false;
};

// `+=` extends the file name itself, where `/=` would add a path component. The result lies in the
// same folder, so setting aside is a plain rename.
std::filesystem::path NotificationSettingsStore::corrupt_path() const {
  auto aside = path_;
  aside += ".corrupt";
  return aside;
}

// The caller must hold `mutex_`. It is not recursive, so this must not call back into the public
// methods that lock it.
NotificationSettingsStore::Loaded NotificationSettingsStore::load_locked() const {
  auto loaded = on_blocking_pool<Loaded>(runtime_, [path = path_, aside = corrupt_path()]() -> Loaded {
    struct stat attributes {};
    // `lstat` looks at the entry itself, so a dangling link counts as present and goes on to the
    // read, instead of passing for a missing file and giving the defaults.
    if (::lstat(path.c_str(), &attributes) != 0) {
      VL_INFO(kSettingsTarget, "No notification settings file found, using defaults");
      return {default_notification_settings()};
    }
    auto bytes = read_settings_file(path);
    // `set_aside` stays false, which tells rewriting callers that the document still lies in its
    // place and must not be replaced.
    if (!bytes) return {std::unexpected(bytes.error())};
    auto settings = parse_notification_settings(*bytes);
    if (!settings) {
      // Kept for the user to look at or mend; the next save then writes a fresh document.
      if (::rename(path.c_str(), aside.c_str()) != 0) {
        // Copied at once, because the calls made while building the log record may change `errno`.
        const int rename_error = errno;
        VL_WARN(kSettingsTarget, "Notification settings file {} cannot be read ({}) and could not be set aside: {}",
                path.string(), settings.error(), core::os_error_text(rename_error));
        // The document could not be moved, so the mark stays false and a flag change stops here
        // rather than overwrite it.
        return {std::unexpected(settings.error())};
      }
      VL_WARN(kSettingsTarget, "Notification settings file cannot be read ({}); it was kept as {} and the defaults are used",
              settings.error(), aside.string());
      // Error and mark go out together: `load` reports the parse error this once, and the next
      // load finds no file and answers the defaults.
      return {std::unexpected(settings.error()), true};
    }
    VL_INFO(kSettingsTarget, "Loaded notification settings from disk");
    return {std::move(*settings)};
  });
  // A task that failed on the pool is treated like an unreadable document: an error, with nothing
  // set aside.
  if (!loaded) return {std::unexpected(loaded.error())};
  return std::move(*loaded);
}

std::expected<NotificationSettings, std::string> NotificationSettingsStore::load() const {
  std::lock_guard lock(mutex_);
  return load_locked().settings;
}

// The lock is released on return, so the caller's later `save` is a separate turn and another
// change may come between. `change_flag` avoids that by keeping the lock throughout.
std::expected<NotificationSettings, std::string> NotificationSettingsStore::load_for_rewrite() const {
  std::lock_guard lock(mutex_);
  auto loaded = load_locked();
  if (!loaded.settings && loaded.set_aside) return default_notification_settings();
  return std::move(loaded.settings);
}

std::expected<void, std::string> NotificationSettingsStore::save_locked(const NotificationSettings& settings) const {
  using Saved = std::expected<void, std::string>;
  // The text is built on the calling thread, when the capture is made; the pool task gets its own
  // copies of path and text.
  auto saved = on_blocking_pool<Saved>(runtime_, [path = path_, text = write_notification_settings(settings)]() -> Saved {
    // Renaming over a file ignores its mode; a document made read-only stays as it is.
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return std::unexpected(core::os_error_text(errno));
    if (auto written = core::write_file_atomically(path, text); !written) {
      if (written.error().step != core::AtomicWriteError::Step::SyncFolder) {
        return std::unexpected(written.error().message());
      }
      // The new document is in place; only the folder entry's flush to disk failed.
      VL_WARN(kSettingsTarget, "Could not flush the notification settings folder to disk: {}", written.error().message());
    }
    VL_INFO(kSettingsTarget, "Saved notification settings to disk");
    return {};
  });
  // The first check covers the pool task, and the value returned after it carries the outcome of
  // the write.
  if (!saved) return std::unexpected(saved.error());
  return *saved;
}

std::expected<void, std::string> NotificationSettingsStore::save(const NotificationSettings& settings) const {
  std::lock_guard lock(mutex_);
  return save_locked(settings);
}

// `message` must hold one `{}` for `value`. Load, change and save happen under a single lock,
// which is why the `_locked` helpers are used instead of `load` and `save`.
template <class F>
std::expected<void, std::string> NotificationSettingsStore::change_flag(F change, const char* message,
                                                                        bool value) const {
  std::lock_guard lock(mutex_);
  auto loaded = load_locked();
  if (!loaded.settings && !loaded.set_aside) return std::unexpected(std::move(loaded.settings.error()));
  // After a document was set aside, the change is applied to the defaults:
  // `set_consent_given(true)` then writes consent as true, the system permission as false and the
  // reminders as 15 and 5.
  NotificationSettings changed = loaded.settings ? std::move(*loaded.settings) : default_notification_settings();
  change(changed);
  if (auto saved = save_locked(changed); !saved) return saved;
  // `fmt::runtime` is needed because the format string is a parameter, not a compile-time
  // constant. The record is written only once the save has succeeded.
  VL_INFO(kSettingsTarget, fmt::runtime(message), value);
  return {};
}

std::expected<void, std::string> NotificationSettingsStore::set_consent_given(bool value) const {
  return change_flag([value](NotificationSettings& s) { s.consent_given = value; },
                     "Updated notification consent: {}", value);
}

std::expected<void, std::string> NotificationSettingsStore::set_system_permission_granted(bool value) const {
  return change_flag([value](NotificationSettings& s) { s.system_permission_granted = value; },
                     "Updated system notification permission: {}", value);
}

std::expected<void, std::string> NotificationSettingsStore::set_manual_dnd_mode(bool value) const {
  return change_flag([value](NotificationSettings& s) { s.manual_dnd_mode = value; }, "Set manual DND mode: {}",
                     value);
}

}  // namespace velmora::notifications
