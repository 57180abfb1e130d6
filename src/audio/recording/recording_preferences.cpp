/*
 * Reads the recording preferences from JSON and writes them back, and carries them between the
 * store file and their callers. A table of field names drives the reading: the position in the
 * table picks the reader, so the object form and the array form share the same checks and error
 * texts. Loading takes a stored value only when the whole of it could be read, and otherwise
 * answers the defaults. Saving checks the folder, replaces and saves the stored value, and creates
 * the folder last. Loading, saving and folder creation all go through the same folder check.
 */
#include "audio/recording/recording_preferences.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "core/recordings_folder.h"
#include "core/unicode.h"
#include "platform/store/store.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingPreferencesTarget = "app_lib::audio::recording_preferences";
// Sizes the table and bounds both reading loops. The text of the array length error spells out "3
// to 6", so it has to change together with these two numbers.
constexpr std::size_t kFieldCount = 6;
// Table positions 0 to 2 are the required fields. A new required field must therefore stand before
// the optional ones, which also shifts the positions in the array form and the cases of
// `read_field_at`.
constexpr std::size_t kRequiredFields = 3;
// The fields in table order (also the order of the array form).
constexpr std::array<const char*, kFieldCount> kFields = {
    "save_folder",     "auto_save",           "file_format",
    "processing_mode", "preferred_mic_device", "preferred_system_device",
};

std::string field_error(std::string_view field, std::string_view cause) { return fmt::format("`{}`: {}", field, cause); }

std::expected<std::string, std::string> read_text(const core::Json& v, std::string_view field) {
  if (!v.is_string()) return std::unexpected(field_error(field, commands::invalid_type_text(v, "a string")));
  return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const core::Json& v, std::string_view field) {
  if (!v.is_boolean()) return std::unexpected(field_error(field, commands::invalid_type_text(v, "a boolean")));
  return v.get<bool>();
}

// Null is a successful read that yields no device, so callers must test the outer result for
// failure and the inner optional for a name.
std::expected<std::optional<std::string>, std::string> read_device(const core::Json& v, std::string_view field) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(field_error(field, commands::invalid_type_text(v, "a string or null")));
  return std::optional<std::string>(v.get<std::string>());
}

// The match is exact and case-sensitive: "Live_Beta" is an unknown variant. These two names must
// stay the same as those `to_string` writes, or stored preferences could not be read back.
std::expected<ProcessingMode, std::string> mode_from_name(std::string_view name) {
  if (name == "post_call") return ProcessingMode::PostCall;
  if (name == "live_beta") return ProcessingMode::LiveBeta;
  return std::unexpected(
      field_error("processing_mode", fmt::format("unknown variant {:?}, expected `post_call` or `live_beta`", name)));
}

// "post_call" / "live_beta", or an object whose one key is such a name with the value null.
std::expected<ProcessingMode, std::string> read_mode(const core::Json& v) {
  if (v.is_string()) return mode_from_name(v.get<std::string>());
  if (v.is_object()) {
    // The size is tested first because an empty object has no first entry whose key could be read.
    // {"post_call": null, "x": 1} stops here with "an object with 2 keys".
    if (v.size() != 1) {
      return std::unexpected(field_error(
          "processing_mode", fmt::format("an object with {} keys, expected an object with exactly one key", v.size())));
    }
    auto only = v.begin();
    auto mode = mode_from_name(only.key());
    // The name is judged before the value, so {"other": 5} is reported as an unknown variant and
    // not as a wrong type.
    if (!mode) return mode;
    if (!only.value().is_null()) {
      return std::unexpected(field_error("processing_mode", commands::invalid_type_text(only.value(), "null")));
    }
    return mode;
  }
  return std::unexpected(
      field_error("processing_mode", commands::invalid_type_text(v, "the string \"post_call\" or \"live_beta\"")));
}

// Fills field `index` of `out` from `v`.
std::expected<void, std::string> read_field_at(std::size_t index, const core::Json& v, RecordingPreferences& out) {
  // `index` must be below `kFieldCount`, since the table lookup is unchecked; both loops in
  // `read_recording_preferences` keep to that. On an error `out` keeps the field's former value.
  const char* field = kFields[index];
  switch (index) {
    case 0: {
      auto text = read_text(v, field);
      if (!text) return std::unexpected(text.error());
      out.save_folder = *text;
      return {};
    }
    case 1: {
      auto flag = read_bool(v, field);
      if (!flag) return std::unexpected(flag.error());
      out.auto_save = *flag;
      return {};
    }
    case 2: {
      auto text = read_text(v, field);
      if (!text) return std::unexpected(text.error());
      out.file_format = *text;
      return {};
    }
    case 3: {
      auto mode = read_mode(v);
      if (!mode) return std::unexpected(mode.error());
      out.processing_mode = *mode;
      return {};
    }
    case 4:
    case 5: {
      auto device = read_device(v, field);
      if (!device) return std::unexpected(device.error());
      (index == 4 ? out.preferred_mic_device : out.preferred_system_device) = *device;
      return {};
    }
  }
  // Reached by an index without a case of its own. A field added to the table but not to the
  // switch would be accepted here and its value dropped.
  return {};
}

std::string path_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

std::string describe(const RecordingPreferences& p) {
  return fmt::format("save_folder={:?}, auto_save={}, format={}, processing_mode={}, mic={}, system={}",
                     path_text(p.save_folder), p.auto_save, p.file_format, to_string(p.processing_mode),
                     debug_optional(p.preferred_mic_device), debug_optional(p.preferred_system_device));
}

// No device is written as null and not left out, and `read_device` turns that null back into none.
core::Json device_json(const std::optional<std::string>& device) {
  return device ? core::Json(*device) : core::Json(nullptr);
}

}  // namespace

// The empty text is ruled out before `front()`, which is undefined on an empty string. A NUL byte
// is refused because system calls take a path as a C string and would stop there: "/a", NUL, "b"
// would be used as "/a". The refusal quotes the folder in escaped form, so such a byte shows up in
// the message.
std::expected<void, std::string> check_save_folder(const std::filesystem::path& folder) {
  const std::string& text = folder.native();
  // A path that starts with "/" holds no scheme ("smb://host/share", "https://...") and
  // no option ("-x", "--help"); a relative one would be made in the working folder.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("The recordings folder must be an absolute path, one that starts with \"/\" (such as "
                    "\"/home/you/Recordings\"): {:?} is not",
                    path_text(folder)));
  }
  return {};
}

// The quotes keep a device that is called None, shown as Some("None"), apart from no device at
// all.
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

const char* to_string(ProcessingMode mode) { return mode == ProcessingMode::LiveBeta ? "live_beta" : "post_call"; }

// Only the folder depends on `paths`; the other fields keep the initial values given in the
// struct.
RecordingPreferences default_recording_preferences(const core::AppPaths& paths) {
  RecordingPreferences p;
  p.save_folder = core::default_recordings_folder(paths);
  return p;
}

// Fields are read in table order and the first bad one ends the reading, so the error names that
// one and the partly filled `out` is dropped.
std::expected<RecordingPreferences, std::string> read_recording_preferences(const core::Json& value) {
  RecordingPreferences out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      auto it = value.find(kFields[i]);
      if (it == value.end()) {
        // A missing required key gets its own text, while a key that is present with null goes to
        // the field's reader and fails there on its type. An object with just the first three keys
        // is complete: it gives post-call mode and no devices.
        if (i < kRequiredFields) return std::unexpected(commands::missing_field_text(kFields[i]));
        continue;
      }
      if (auto read = read_field_at(i, *it, out); !read) return std::unexpected(read.error());
    }
    return out;
  }
  if (value.is_array()) {
    // The length check also keeps the loop below inside the field table. An array of four values
    // sets the fields up to `processing_mode` and leaves both devices at none.
    if (value.size() < kRequiredFields || value.size() > kFieldCount) {
      return std::unexpected(fmt::format("invalid length {}, expected an array of 3 to 6 elements", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field_at(i, value[i], out); !read) return std::unexpected(read.error());
    }
    return out;
  }
  return std::unexpected(commands::invalid_type_text(value, "struct RecordingPreferences"));
}

// The order of these assignments is the order of the keys in the answer.
void to_json(core::Json& json, const RecordingPreferences& p) {
  json = core::Json::object();
  json["save_folder"] = path_text(p.save_folder);
  json["auto_save"] = p.auto_save;
  json["file_format"] = p.file_format;
  json["processing_mode"] = to_string(p.processing_mode);
  json["preferred_mic_device"] = device_json(p.preferred_mic_device);
  json["preferred_system_device"] = device_json(p.preferred_system_device);
}

// Holds the same values as `to_json` and differs only in the order of the assignments. A new field
// has to be added to both, as well as to the table and the switch that read it.
core::Json stored_recording_preferences(const RecordingPreferences& p) {
  core::Json json = core::Json::object();
  json["auto_save"] = p.auto_save;
  json["file_format"] = p.file_format;
  json["preferred_mic_device"] = device_json(p.preferred_mic_device);
  json["preferred_system_device"] = device_json(p.preferred_system_device);
  json["processing_mode"] = to_string(p.processing_mode);
  json["save_folder"] = path_text(p.save_folder);
  return json;
}

RecordingPreferences load_recording_preferences(const core::AppHandle& app) {
  auto store = platform::store::open_store(app.paths.data_dir, kRecordingPreferencesStore);
  if (!store) {
    VL_WARN(kRecordingPreferencesTarget, "Failed to access store: {}, using defaults", store.error());
    return default_recording_preferences(app.paths);
  }
  RecordingPreferences preferences = default_recording_preferences(app.paths);
  // The three outcomes are nothing stored, unreadable, and read. In the first two `preferences`
  // keeps the defaults set above.
  if (auto stored = (*store)->get(kRecordingPreferencesKey); !stored) {
    VL_INFO(kRecordingPreferencesTarget, "No stored preferences found, using defaults");
  } else if (auto read = read_recording_preferences(*stored); !read) {
    VL_WARN(kRecordingPreferencesTarget, "Failed to deserialize preferences: {}, using defaults", read.error());
  } else {
    VL_INFO(kRecordingPreferencesTarget, "Loaded recording preferences from store");
    preferences = std::move(*read);
    // Only the folder is replaced: a stored "recordings" becomes the default folder, while the
    // mode and the devices stay as stored.
    if (auto folder = check_save_folder(preferences.save_folder); !folder) {
      preferences.save_folder = core::default_recordings_folder(app.paths);
      VL_WARN(kRecordingPreferencesTarget, "{}; using the default recordings folder {:?}", folder.error(),
              path_text(preferences.save_folder));
    }
  }
  VL_INFO(kRecordingPreferencesTarget, "Loaded recording preferences: {}", describe(preferences));
  return preferences;
}

std::expected<void, std::string> ensure_save_folder(const RecordingPreferences& preferences) {
  if (auto folder = check_save_folder(preferences.save_folder); !folder) return folder;
  std::error_code ec;
  // Anything already there (a folder, a file, a link) is left alone.
  if (std::filesystem::symlink_status(preferences.save_folder, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    return {};
  }
  // Reached when nothing is there, and also when the lookup itself failed; in that case the result
  // of the creation decides what the caller gets.
  if (auto made = core::create_private_folder(preferences.save_folder); !made) return made;
  VL_INFO(kRecordingPreferencesTarget, "Created recordings directory: {:?}", path_text(preferences.save_folder));
  return {};
}

std::expected<void, std::string> set_recording_preferences(const core::AppHandle& app,
                                                           const RecordingPreferences& preferences) {
  constexpr const char* kPrefix = "Failed to save recording preferences: ";
  VL_INFO(kRecordingPreferencesTarget, "Saving recording preferences: {}", describe(preferences));
  if (auto folder = check_save_folder(preferences.save_folder); !folder) return std::unexpected(kPrefix + folder.error());
  auto store = platform::store::open_store(app.paths.data_dir, kRecordingPreferencesStore);
  if (!store) return std::unexpected(fmt::format("{}Failed to access store: {}", kPrefix, store.error()));
  // Taken before the replacement, because a failed save needs it to put the old value back. No
  // previous value means the key is removed again.
  auto previous = (*store)->get(kRecordingPreferencesKey);
  (*store)->set(kRecordingPreferencesKey, stored_recording_preferences(preferences));
  if (auto saved = (*store)->save(); !saved) {
    // Loads must not see preferences that never reached the file.
    if (previous) {
      (*store)->set(kRecordingPreferencesKey, std::move(*previous));
    } else {
      (*store)->remove(kRecordingPreferencesKey);
    }
    return std::unexpected(fmt::format("{}Failed to save store to disk: {}", kPrefix, saved.error()));
  }
  VL_INFO(kRecordingPreferencesTarget, "Successfully persisted recording preferences to disk");
  // Comes after the save, so a save that fails does not leave a new folder behind.
  if (auto folder = ensure_save_folder(preferences); !folder) {
    return std::unexpected(kPrefix + folder.error());
  }
  return {};
}

std::expected<void, std::string> open_recordings_folder(const core::AppHandle& app, platform::FolderOpener& opener) {
  // A store that cannot be read does not stop this: the loader answers the defaults then, and the
  // default folder is the one opened.
  auto preferences = load_recording_preferences(app);
  if (auto folder = ensure_save_folder(preferences); !folder) {
    return std::unexpected("Failed to create directory: " + folder.error());
  }
  if (auto opened = opener.open_folder(preferences.save_folder); !opened) {
    return std::unexpected("Failed to open folder: " + opened.error());
  }
  VL_INFO(kRecordingPreferencesTarget, "Opened recordings folder: {}", path_text(preferences.save_folder));
  return {};
}

std::string get_default_recordings_folder_path(const core::AppHandle& app) {
  return path_text(core::default_recordings_folder(app.paths));
}

}  // namespace velmora::audio
