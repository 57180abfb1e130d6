/*
 * Converts the background-recording settings between their record and JSON, and loads them from
 * the store file. One table ties each key to its type and record member; reading and writing both
 * walk it, so its order is also that of the array form. Reading starts from the defaults and
 * overwrites what the value supplies, failing at the first bad field. The loaders turn an absent
 * or unreadable value into the defaults, and one of them does the same for a store error.
 */
#include "background_recorder/settings.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "platform/store/store.h"

namespace velmora::background_recorder {
namespace {

using Settings = BackgroundRecordingSettings;
using Json = core::Json;

enum class Kind { Bool, Uint, Texts };

// One row of the stored form: its key, its type and where it lives in the record.
struct Field {
  const char* key;
  Kind kind;
  // A row sets exactly one of these three member pointers, the one its kind selects; the others
  // stay null and must not be dereferenced.
  bool Settings::*flag = nullptr;
  std::uint64_t Settings::*number = nullptr;
  std::vector<std::string> Settings::*texts = nullptr;
};

// The leading table rows that a stored value must supply, up to blocked_detection_apps. Inserting
// a row among them would change which keys are required and shift the positions of the array form.
constexpr std::size_t kRequiredFields = 8;

const std::array<Field, 13>& fields() {
  static const std::array<Field, 13> table{{
      {"run_in_background_on_close", Kind::Bool, &Settings::run_in_background_on_close},
      {"launch_at_login", Kind::Bool, &Settings::launch_at_login},
      {"meeting_detection_enabled", Kind::Bool, &Settings::meeting_detection_enabled},
      {"recording_prompt_enabled", Kind::Bool, &Settings::recording_prompt_enabled},
      {"recording_widget_enabled", Kind::Bool, &Settings::recording_widget_enabled},
      {"prompt_cooldown_seconds", Kind::Uint, nullptr, &Settings::prompt_cooldown_seconds},
      {"allowed_detection_apps", Kind::Texts, nullptr, nullptr, &Settings::allowed_detection_apps},
      {"blocked_detection_apps", Kind::Texts, nullptr, nullptr, &Settings::blocked_detection_apps},
      {"auto_stop_detected_recordings_enabled", Kind::Bool, &Settings::auto_stop_detected_recordings_enabled},
      {"auto_stop_grace_seconds", Kind::Uint, nullptr, &Settings::auto_stop_grace_seconds},
      {"meeting_detection_poll_seconds", Kind::Uint, nullptr, &Settings::meeting_detection_poll_seconds},
      {"stop_prompt_enabled", Kind::Bool, &Settings::stop_prompt_enabled},
      {"long_recording_reminder_minutes", Kind::Uint, nullptr, &Settings::long_recording_reminder_minutes},
  }};
  return table;
}

std::expected<void, std::string> read_field(const Field& field, const Json& value, Settings& out) {
  auto wrong = [&](const char* expected) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {} for `{}`", core::describe_json_value(value), expected, field.key));
  };
  switch (field.kind) {
    case Kind::Bool:
      if (!value.is_boolean()) return wrong("a boolean");
      out.*field.flag = value.get<bool>();
      return {};
    case Kind::Uint:
      // Floats never count, even whole ones; numbers past 2^64-1 arrive as floats.
      if (value.is_number_unsigned()) {
        out.*field.number = value.get<std::uint64_t>();
        return {};
      }
      // A non-negative value may also be held as a signed integer, for instance when built from a
      // C++ int: 90 passes here, -1 ends in the error below.
      if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        out.*field.number = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return {};
      }
      return wrong("an unsigned 64-bit integer");
    case Kind::Texts: {
      if (!value.is_array()) return wrong("a sequence of texts");
      // Collected aside and moved in only when each item has proved to be text, so a bad item
      // leaves the record's list as it was.
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& item : value) {
        if (!item.is_string()) return wrong("a sequence of texts");
        texts.push_back(item.get<std::string>());
      }
      out.*field.texts = std::move(texts);
      return {};
    }
  }
  return {};
}

}  // namespace

BackgroundRecordingSettings default_background_recording_settings() {
  // The numbers and flags come from the struct's own initialisers; the two lists are empty there
  // and are filled here.
  Settings settings;
  settings.allowed_detection_apps = {"zoom",   "microsoft teams", "teams", "google chrome", "chrome",
                                     "safari", "arc",             "microsoft edge", "meet", "google meet"};
  settings.blocked_detection_apps = {"spotify", "music", "apple music", "youtube music"};
  return settings;
}

std::expected<BackgroundRecordingSettings, std::string> read_background_recording_settings(const Json& value) {
  Settings settings = default_background_recording_settings();
  const auto& table = fields();
  if (value.is_object()) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      auto it = value.find(table[i].key);
      if (it == value.end()) {
        // Rows 0 to 7 must be present. A later key may be absent and keeps its default, but a null
        // there is still a wrong type.
        if (i < kRequiredFields) return std::unexpected(fmt::format("missing field `{}`", table[i].key));
        continue;
      }
      if (auto read = read_field(table[i], *it, settings); !read) return std::unexpected(read.error());
    }
    return settings;
  }
  if (value.is_array()) {
    if (value.size() < kRequiredFields) {
      return std::unexpected(fmt::format("invalid length {}, expected at least {} values", value.size(),
                                         kRequiredFields));
    }
    // Keeps the loop below inside the table, since the same index walks both.
    if (value.size() > table.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected at most {} values", value.size(),
                                         table.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Nine values, for example, set the eight required settings and
      // auto_stop_detected_recordings_enabled; the last four keep their defaults.
      if (auto read = read_field(table[i], value[i], settings); !read) return std::unexpected(read.error());
    }
    return settings;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected the background recording settings",
                                     core::describe_json_value(value)));
}

Json to_json_value(const BackgroundRecordingSettings& settings) {
  Json json = Json::object();
  for (const auto& field : fields()) {
    switch (field.kind) {
      case Kind::Bool:
        json[field.key] = settings.*field.flag;
        break;
      case Kind::Uint:
        json[field.key] = settings.*field.number;
        break;
      case Kind::Texts:
        json[field.key] = settings.*field.texts;
        break;
    }
  }
  return json;
}

void to_json(Json& json, const BackgroundRecordingSettings& settings) { json = to_json_value(settings); }

std::expected<BackgroundRecordingSettings, std::string> load_background_recording_settings(core::AppHandle& app) {
  // Only a store failure reaches the caller as an error; the two later cases answer the defaults.
  auto store = platform::store::open_store(app.paths.data_dir, kSettingsStoreFile);
  if (!store) return std::unexpected(store.error());
  auto stored = (*store)->get(kSettingsStoreKey);
  if (!stored) return default_background_recording_settings();
  auto settings = read_background_recording_settings(*stored);
  // One bad field discards the whole stored value, including its readable fields, and the file is
  // left as it is.
  if (!settings) return default_background_recording_settings();
  return *settings;
}

BackgroundRecordingSettings load_background_recording_settings_or_default(core::AppHandle& app) {
  auto settings = load_background_recording_settings(app);
  return settings ? *settings : default_background_recording_settings();
}

}  // namespace velmora::background_recorder
