// The update check: fetches the published update manifest and tells whether it names a
// newer version than this program's. It never downloads or installs anything, and a
// failed check looks like "no update" (the reason is logged at debug level).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmora::network {
class SecureHttpState;
}

namespace velmora::models {

// The published update manifest. `url` goes to the front end unchanged and is never
// examined here.
struct LatestManifest {
  std::string version;
  std::string url;
  std::optional<std::string> notes;
};

// {"version", "url", "notes"} in that order; absent notes are written as null.
void to_json(core::Json& json, const LatestManifest& manifest);

// The largest update manifest that is read (256 KiB).
inline constexpr std::uint64_t kUpdateManifestLimit = 262'144;

// Reads one JSON object: `version` and `url` required texts, `notes` a text, null or
// absent; other keys ignored; a repeated key, another type or trailing characters
// refuse it with the JSON reader's message.
std::expected<LatestManifest, std::string> parse_latest_manifest(std::string_view text);

// A version text as numbers: trimmed of white space, every leading lower-case "v"
// removed, cut at the first "-", split at "."; a part that is not decimal digits (one
// leading "+" allowed) or does not fit 64 bits counts as 0. Never empty.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);

// Whether `latest` is newer than `current`, comparing parts in order with missing parts
// counting as 0.
bool is_newer_version(std::string_view latest, std::string_view current);

struct UpdateCheckOptions {
  std::string manifest_url;     // the update manifest's address
  std::string current_version;  // this program's version
  network::SecureHttpState* http = nullptr;  // null: the process-wide guarded client
};

// The settings this program was built with (the update address may be replaced for
// tests with `override_update_manifest_url`).
UpdateCheckOptions default_update_check_options();

// Replaces the built-in update manifest address for the rest of the process (the test
// host's command line). Call before the first check.
void override_update_manifest_url(std::string url);

// Fetches the manifest (ordinary client, private addresses refused, at most 256 KiB) and
// answers it when its version is newer than `current_version`; nothing in every other
// case, including every failure. Logs under "app_lib::updater". Blocking: run it on the
// blocking pool.
std::optional<LatestManifest> check_for_update(const UpdateCheckOptions& options);

}  // namespace velmora::models
