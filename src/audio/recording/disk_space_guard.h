// The free-space guard of a recording start with named devices: the volume of the
// default recordings folder must have 500 MiB available; below 2 GiB the user is warned.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "platform/disk/volumes.h"

namespace velmora::audio {

inline constexpr std::uint64_t kMinimumFreeBytes = 524'288'000;      // 500 MiB: below, a start is refused
inline constexpr std::uint64_t kLowSpaceWarningBytes = 2'147'483'647;  // up to this, a start is warned

// The nearest folder of `folder` (itself or an ancestor) whose metadata can be read,
// made canonical (links resolved) when that works.
std::filesystem::path nearest_existing_folder(const std::filesystem::path& folder);

// The bytes available on the volume that holds `folder`: among the mount paths that
// are a leading part of the nearest existing folder (component by component), the
// longest one (by the length of its text; of two equal, the later in the list). Nothing
// when no mount matches or its space cannot be asked.
std::optional<std::uint64_t> available_bytes_for(const std::filesystem::path& folder, platform::Volumes& volumes);

// The guard: measures the default recordings folder of `app.paths`. Below 500 MiB it
// logs and fails with "Not enough free disk space to start recording ({} MB available,
// 500 MB required)." (whole MiB, fraction dropped); up to 2 GiB - 1 it logs a warning,
// sends `recording-error` {actionable: true, error: "low_disk_space", userMessage: "Low
// disk space: only {} MB free. Long recordings may fail to save."} and succeeds; no
// matching volume: success without a word.
std::expected<void, std::string> check_disk_space_for_recording(core::AppHandle& app, platform::Volumes& volumes);

}  // namespace velmora::audio
