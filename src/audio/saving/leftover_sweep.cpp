#include "audio/saving/leftover_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "audio/decoder/temporary_wav.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/stale_checkpoint.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/path_lock.h"
#include "core/private_folder.h"

namespace velmora::audio {
namespace {

constexpr const char* kLeftoverSweepTarget = "app_lib::audio::audio_processing";

// The folders directly inside `folder` (not links).
std::vector<std::filesystem::path> subfolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) found.push_back(it->path());
  }
  return found;
}

}  // namespace

bool is_private_temporary_name(std::string_view name) {
  const std::string_view decode = kTemporaryWavPrefix;
  if (name.starts_with(decode)) return core::is_random_name_part(name.substr(decode.size()));
  return core::is_temporary_name(name);
}

std::size_t sweep_private_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  // A folder the program makes for itself: a link there is someone else's, and where it
  // leads is not ours to clean.
  if (core::is_link(folder)) {
    VL_WARN(kLeftoverSweepTarget, "Not sweeping {}: it is a link, which is not followed", folder.string());
    return removed;
  }
  // What a write of a file in place (metadata.json, transcripts.json, a concat list) left.
  for (const auto& file : core::sweep_stale_temporary_files(folder)) {
    VL_INFO(kLeftoverSweepTarget, "Removed a stale temporary file: {}", file.string());
    ++removed;
  }
  for (const auto& entry : subfolders(folder)) {
    if (!is_private_temporary_name(entry.filename().string())) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Held while a write works in it: a copy of the program that runs now (or this one).
    auto in_use = core::PathLock::try_lock(entry);
    if (!in_use) {
      if (in_use.error().kind == core::PathLock::Refusal::Kind::Held) {
        VL_INFO(kLeftoverSweepTarget, "Kept a temporary folder that a running copy of the program works in: {}",
                entry.string());
      } else {
        VL_WARN(kLeftoverSweepTarget, "Kept the temporary folder {}: cannot tell whether it is in use: {}",
                entry.string(), in_use.error().text);
      }
      continue;
    }
    // A checkpoint written whole and not yet named is taken in; only what is left goes.
    (void)adopt_finished_checkpoint(entry);
    std::error_code ec;
    std::filesystem::remove_all(entry, ec);
    if (ec) {
      VL_WARN(kLeftoverSweepTarget, "Failed to remove the stale temporary folder {}: {}", entry.string(), ec.message());
      continue;
    }
    VL_INFO(kLeftoverSweepTarget, "Removed a stale temporary folder: {}", entry.string());
    ++removed;
  }
  return removed;
}

std::size_t sweep_stale_temporaries(const std::filesystem::path& recordings_folder,
                                    const std::filesystem::path& fallback_root) {
  std::size_t removed = 0;
  for (const auto& meeting : subfolders(recordings_folder)) {
    removed += sweep_private_temporaries(meeting);
    removed += sweep_private_temporaries(meeting / kCheckpointsDirName);
  }
  if (const auto own_root = usable_fallback_root(fallback_root); !own_root.empty()) {
    for (const auto& kept : subfolders(own_root)) removed += sweep_private_temporaries(kept);
  }
  return removed;
}

}  // namespace velmora::audio
