#include "audio/saving/leftover_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <vector>

#include "audio/decoder/temporary_wav.h"
#include "audio/ffmpeg/concat.h"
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

// The files whose temporaries took other names before: a fixed one, or a longer random part.
constexpr std::string_view kFilesWrittenWhole[] = {"metadata.json", "transcripts.json", kConcatListName};
constexpr std::size_t kLongestFileRandomPart = 64;

bool is_letters_or_digits(std::string_view part) {
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Whether a sweep may remove the folder `entry`: this user's, and no write holds it. Logs
// what it keeps as in use. The lock that the sweep holds while it removes it.
std::optional<core::PathLock> free_to_remove(const std::filesystem::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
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
    return std::nullopt;
  }
  return std::move(*in_use);
}

}  // namespace

std::vector<std::filesystem::path> subfolders_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) found.push_back(it->path());
  }
  return found;
}

bool is_private_temporary_name(std::string_view name) {
  const std::string_view decode = kTemporaryWavPrefix;
  if (name.starts_with(decode)) return core::is_random_name_part(name.substr(decode.size()));
  return core::is_temporary_name(name);
}

bool is_file_temporary_of(std::string_view name, std::string_view file) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
  if (!rest.starts_with(file)) return false;
  rest.remove_prefix(file.size());
  if (rest.empty()) return true;  // the fixed name
  rest.remove_prefix(rest.starts_with('.') ? 1 : rest.size());
  return !rest.empty() && rest.size() <= kLongestFileRandomPart && is_letters_or_digits(rest);
}

bool is_file_temporary_name(std::string_view name) {
  if (core::is_temporary_name(name)) return true;
  return std::any_of(std::begin(kFilesWrittenWhole), std::end(kFilesWrittenWhole),
                     [&](std::string_view file) { return is_file_temporary_of(name, file); });
}

std::size_t sweep_file_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  for (const auto& file : core::sweep_stale_temporary_files(folder, is_file_temporary_name)) {
    VL_INFO(kLeftoverSweepTarget, "Removed a stale temporary file: {}", file.string());
    ++removed;
  }
  return removed;
}

std::size_t sweep_private_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  // A folder the program makes for itself: a link there is someone else's, and where it
  // leads is not ours to clean.
  if (core::is_link(folder)) {
    VL_WARN(kLeftoverSweepTarget, "Not sweeping {}: it is a link, which is not followed", folder.string());
    return removed;
  }
  for (const auto& entry : subfolders_of(folder)) {
    const std::string name = entry.filename().string();
    if (!is_private_temporary_name(name) || name.starts_with(kPreviousFilesPrefix)) continue;
    auto in_use = free_to_remove(entry);
    if (!in_use) continue;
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
  for (const auto& meeting : subfolders_of(recordings_folder)) {
    removed += sweep_private_temporaries(meeting);
    removed += sweep_file_temporaries(meeting);
    removed += sweep_private_temporaries(meeting / kCheckpointsDirName);
    removed += sweep_file_temporaries(meeting / kCheckpointsDirName);
  }
  if (const auto own_root = usable_fallback_root(fallback_root); !own_root.empty()) {
    for (const auto& kept : subfolders_of(own_root)) {
      removed += sweep_private_temporaries(kept);
      removed += sweep_file_temporaries(kept);
    }
  }
  return removed;
}

}  // namespace velmora::audio
