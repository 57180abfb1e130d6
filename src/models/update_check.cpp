/*
 * Asks a server for a small JSON manifest and compares the version in it with the running one,
 * part by part. The options carry the address, the current version and an optional client, so the
 * check itself reads no shared state of this code; the one shared value is the address override,
 * read when default options are built. Failures at each stage end in a debug line and an empty
 * answer, so callers cannot tell them from being up to date.
 */
#include "models/update_check.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "models/resume_range.h"
#include "network/secure_http.h"

namespace velmora::models {
namespace {

constexpr const char* kUpdateCheckTarget = "app_lib::updater";

// Guards g_url_override, which one thread may replace while another builds its options.
std::mutex g_url_mutex;
std::optional<std::string> g_url_override;

std::expected<std::string, std::string> required_text(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string for `{}`", core::describe_json_value(*it), key));
  }
  return it->get<std::string>();
}

}  // namespace

void to_json(core::Json& json, const LatestManifest& manifest) {
  json = core::Json::object();
  json["version"] = manifest.version;
  json["url"] = manifest.url;
  json["notes"] = manifest.notes ? core::Json(*manifest.notes) : core::Json(nullptr);
}

std::expected<LatestManifest, std::string> parse_latest_manifest(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  const core::Json& json = *parsed;
  if (!json.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct LatestManifest", core::describe_json_value(json)));
  }
  LatestManifest manifest;
  auto version = required_text(json, "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);
  auto url = required_text(json, "url");
  if (!url) return std::unexpected(url.error());
  manifest.url = std::move(*url);
  // A null counts the same as an absent key, which matches to_json writing missing notes as null.
  if (auto it = json.find("notes"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected a string for `notes`", core::describe_json_value(*it)));
    }
    manifest.notes = it->get<std::string>();
  }
  return manifest;
}

// The suffix is cut before the split, so dots inside it add no parts: " v1.2.3-beta.4 " becomes 1,
// 2, 3. A suffix therefore plays no role in any comparison.
std::vector<std::uint64_t> parse_version_parts(std::string_view version) {
  std::string_view text = core::trim_unicode_white_space(version);
  while (text.starts_with('v')) text.remove_prefix(1);
  if (auto dash = text.find('-'); dash != std::string_view::npos) text = text.substr(0, dash);
  std::vector<std::uint64_t> parts;
  for (;;) {
    auto dot = text.find('.');
    // Without a further dot, substr takes all the remaining text. An empty part counts as 0, so
    // "1..2" gives 1, 0, 2 and an empty version gives a single 0.
    parts.push_back(parse_decimal_u64(text.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// The first differing part decides, compared as numbers: 1.10 is newer than 1.9 because 10 exceeds
// 9. 1.2 and 1.2.0 are equal, and so are 1.2.0 and 1.2.0-beta, so neither of these pairs counts as
// an update.
bool is_newer_version(std::string_view latest, std::string_view current) {
  auto a = parse_version_parts(latest);
  auto b = parse_version_parts(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

UpdateCheckOptions default_update_check_options() {
  UpdateCheckOptions options;
  {
    std::lock_guard lock(g_url_mutex);
    // The address is copied while the lock is held, so a later override does not touch options
    // already handed out.
    options.manifest_url = g_url_override.value_or(VELMORA_UPDATE_URL);
  }
  options.current_version = VELMORA_VERSION;
  return options;
}

void override_update_manifest_url(std::string url) {
  std::lock_guard lock(g_url_mutex);
  g_url_override = std::move(url);
}

std::optional<LatestManifest> check_for_update(const UpdateCheckOptions& options) {
  const std::string& current = options.current_version;
  auto response = options.http != nullptr
                      ? options.http->secure_get(options.manifest_url, std::nullopt, false,
                                                 network::HttpClientProfile::Standard)
                      : network::secure_get(options.manifest_url, std::nullopt, false,
                                            network::HttpClientProfile::Standard);
  if (!response) {
    VL_DEBUG(kUpdateCheckTarget, "Update check skipped (request failed): {}", network::network_error_message(response.error()));
    return std::nullopt;
  }
  std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    VL_DEBUG(kUpdateCheckTarget, "Update check skipped (status {})", network::status_text(status));
    return std::nullopt;
  }
  // The response is moved into the reader here and must not be used afterwards; its status was
  // taken out above.
  auto body = network::read_body_limited(std::move(*response), kUpdateManifestLimit);
  if (!body) {
    VL_DEBUG(kUpdateCheckTarget, "Update check skipped (bad manifest): {}", network::network_error_message(body.error()));
    return std::nullopt;
  }
  auto manifest = parse_latest_manifest(*body);
  if (!manifest) {
    // The reader's message stays out of the record, as with any unreadable response.
    VL_DEBUG(kUpdateCheckTarget, "Update check skipped (bad manifest): {}",
             network::network_error_message(network::NetworkPolicyError::response(manifest.error())));
    return std::nullopt;
  }
  // Both versions are logged before the comparison, so a check that finds nothing newer still
  // leaves a record.
  log::write(log::Level::Info, kUpdateCheckTarget, "update check", {{"current", current}, {"latest", manifest->version}});
  if (!is_newer_version(manifest->version, current)) return std::nullopt;
  VL_INFO(kUpdateCheckTarget, "Update available: {} (current {})", manifest->version, current);
  return std::move(*manifest);
}

}  // namespace velmora::models
