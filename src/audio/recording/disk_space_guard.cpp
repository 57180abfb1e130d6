/*
 * Finds out how much room the default recordings folder has before a recording starts, and refuses
 * the start, warns or lets it pass. The guard asks `available_bytes_for`, which climbs to the
 * nearest folder that can be read, splits that path and the mount paths into components and asks
 * the volume of the best match. The folder need not exist yet, and nothing is created here.
 */
#include "audio/recording/disk_space_guard.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/recordings_folder.h"

namespace velmora::audio {
namespace {

constexpr const char* kDiskSpaceGuardTarget = "app_lib::audio::recording_commands";
constexpr std::uint64_t kMebibyte = 1'048'576;

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    // A trailing separator yields an empty last part; kept, it would stop the mount "/data/" from
    // matching "/data/rec".
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Whole components are compared, so "/data" leads "/data/rec" but not "/database", which a plain
// text prefix would accept.
bool is_leading_part(const std::vector<std::filesystem::path>& mount, const std::vector<std::filesystem::path>& folder) {
  if (mount.empty() || mount.size() > folder.size()) return false;
  for (std::size_t i = 0; i < mount.size(); ++i) {
    if (mount[i] != folder[i]) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path nearest_existing_folder(const std::filesystem::path& folder) {
  std::filesystem::path current = folder;
  for (;;) {
    std::error_code ec;
    (void)std::filesystem::status(current, ec);
    if (!ec) break;
    auto parent = current.parent_path();
    // The climb ends at a root, whose parent is itself, or when a relative path has no parent
    // left.
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(current, ec);
  return ec ? current : canonical;
}

std::optional<std::uint64_t> available_bytes_for(const std::filesystem::path& folder, platform::Volumes& volumes) {
  const auto folder_parts = components(nearest_existing_folder(folder));
  std::optional<std::filesystem::path> chosen;
  for (const auto& mount : volumes.mount_paths()) {
    if (!is_leading_part(components(mount), folder_parts)) continue;
    // With "/" and "/home" both leading "/home/a", "/home" wins, 5 characters against 1, so the
    // innermost mount is measured.
    if (!chosen || mount.native().size() >= chosen->native().size()) chosen = mount;
  }
  if (!chosen) return std::nullopt;
  return volumes.available_bytes(*chosen);
}

std::expected<void, std::string> check_disk_space_for_recording(core::AppHandle& app, platform::Volumes& volumes) {
  auto available = available_bytes_for(core::default_recordings_folder(app.paths), volumes);
  if (!available) return {};
  const std::uint64_t mebibytes = *available / kMebibyte;
  // The bytes decide, not the rounded figure: 524,287,999 bytes are refused and reported as 499
  // MB.
  if (*available < kMinimumFreeBytes) {
    auto text = fmt::format("Not enough free disk space to start recording ({} MB available, {} MB required).",
                            mebibytes, kMinimumFreeBytes / kMebibyte);
    VL_ERROR(kDiskSpaceGuardTarget, "{}", text);
    return std::unexpected(std::move(text));
  }
  if (*available <= kLowSpaceWarningBytes) {
    VL_WARN(kDiskSpaceGuardTarget, "Low disk space at recording start: {} MB free", mebibytes);
    core::Json payload = core::Json::object();
    payload["actionable"] = true;
    payload["error"] = "low_disk_space";
    payload["userMessage"] =
        fmt::format("Low disk space: only {} MB free. Long recordings may fail to save.", mebibytes);
    (void)app.events->emit("recording-error", payload);
  }
  return {};
}

}  // namespace velmora::audio
