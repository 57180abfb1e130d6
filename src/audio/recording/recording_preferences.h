// The recording preferences: the user's standing choices for new recordings, kept as
// one JSON value under the key "preferences" of the store file
// "recording_preferences.json" (platform/store).
//
// Loading never fails: whatever goes wrong, the caller gets the defaults (and the log
// says why). Only `set_recording_preferences` writes the store file. Nothing is cached
// here: every load reads the store again. Log target
// "app_lib::audio::recording_preferences".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/args.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::audio {

inline constexpr const char* kRecordingPreferencesStore = "recording_preferences.json";
inline constexpr const char* kRecordingPreferencesKey = "preferences";

// How a recording is transcribed: after it stops ("post_call", the default: no speech
// model at start) or while it runs ("live_beta": the model is validated at start).
enum class ProcessingMode { PostCall, LiveBeta };

// "post_call" or "live_beta" (also the JSON, log and event form).
const char* to_string(ProcessingMode mode);

struct RecordingPreferences {
  std::filesystem::path save_folder;  // the folder `open_recordings_folder` opens
  bool auto_save = true;              // the start sequences force it on in post-call mode
  std::string file_format = "mp4";    // a label only: stored, answered and logged
  ProcessingMode processing_mode = ProcessingMode::PostCall;
  std::optional<std::string> preferred_mic_device;     // a device name with " (input)"
  std::optional<std::string> preferred_system_device;  // a device name with " (output)"

  bool operator==(const RecordingPreferences&) const = default;
};

// An optional text as the log lines show it: Some("name") or None.
std::string debug_optional(const std::optional<std::string>& value);

// The defaults: `save_folder` is the default recordings folder of `paths`.
RecordingPreferences default_recording_preferences(const core::AppPaths& paths);

// Reads preferences from a stored value or a command argument, leniently:
// - an object: the six keys matched exactly, other keys ignored; `save_folder`,
//   `auto_save` and `file_format` required; a missing `processing_mode` is post-call; a
//   missing or null device is none;
// - an array of the values in field order: the first three required, the rest may be
//   left off from the end, more than six is an error;
// - `processing_mode` as "post_call" / "live_beta", or an object with exactly that one
//   key and the value null;
// - anything else is an error. The error names the field and what was wrong.
std::expected<RecordingPreferences, std::string> read_recording_preferences(const core::Json& value);

// The object form with the keys in field order (what `get_recording_preferences` answers).
void to_json(core::Json& json, const RecordingPreferences& preferences);
// The object form with the keys in byte order of their names (what is stored).
core::Json stored_recording_preferences(const RecordingPreferences& preferences);

// Nothing when `folder` may be the recordings folder: an absolute path (one that starts
// with "/", so it holds neither a scheme such as "smb://" nor an option such as "-x").
// Otherwise the refusal's text, which names the folder.
std::expected<void, std::string> check_save_folder(const std::filesystem::path& folder);

// The stored preferences, or the defaults (logged; never written back). A stored
// `save_folder` that `check_save_folder` refuses gives way to the default folder, with a
// warning; the other stored fields stay. Reads the store.
RecordingPreferences load_recording_preferences(const core::AppHandle& app);

// `set_recording_preferences`: refuses a `save_folder` that `check_save_folder` refuses
// (nothing is stored), replaces the stored value, saves the store file, then makes sure
// the save folder exists. Errors all begin "Failed to save recording preferences: " and
// go on with the refusal, "Failed to access store: {}", "Failed to save store to disk:
// {}" (the stored value is then left as it was) or the folder's creation error (the new
// preferences are then already stored).
std::expected<void, std::string> set_recording_preferences(const core::AppHandle& app,
                                                           const RecordingPreferences& preferences);

// Creates `save_folder` with its missing parents unless something (a folder or a file)
// already exists there. Error: the refusal of `check_save_folder`, or the operating
// system's text.
std::expected<void, std::string> ensure_save_folder(const RecordingPreferences& preferences);

// `open_recordings_folder`: the loaded preferences' save folder, created when missing,
// shown in the file manager. Errors "Failed to create directory: {}", "Failed to open
// folder: {}".
std::expected<void, std::string> open_recordings_folder(const core::AppHandle& app, platform::FolderOpener& opener);

// `get_default_recordings_folder_path`: the default recordings folder as text (bytes
// that are not UTF-8 become U+FFFD).
std::string get_default_recordings_folder_path(const core::AppHandle& app);

}  // namespace velmora::audio

namespace velmora::commands {
// The `preferences` argument, read with `read_recording_preferences`.
template <>
struct ArgType<audio::RecordingPreferences> {
  static std::string name() { return "RecordingPreferences"; }
  static std::expected<audio::RecordingPreferences, std::string> decode(const core::Json& v) {
    return audio::read_recording_preferences(v);
  }
};
}  // namespace velmora::commands
