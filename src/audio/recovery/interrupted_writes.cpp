/*
 * Walks the subfolders of the recordings folder and finishes in each what a process left half done
 * when it ended. The two JSON files come first, because both checkpoint clean-ups read their
 * status from metadata.json, which that step may just have put in place. The status then picks the
 * clean-up: "completed" for a finalisation, "recording" for a recovery whose meeting was stored. A
 * step that fails or does not apply leaves its files as they are, and the walk goes on.
 */
#include "audio/recovery/interrupted_writes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg/concat.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/meeting_folder.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/path_lock.h"

namespace velmora::audio {
namespace {

constexpr const char* kInterruptedWritesTarget = "app_lib::audio::audio_processing";
// The largest file taken for one of the meeting's files: a day's transcript fits.
constexpr std::size_t kMaxMeetingFileBytes = 256u << 20;

// Looks at the name itself, so a dangling link counts as something there. Any error but "not
// found" also answers false, and a path that cannot be examined is then not filled.
bool nothing_named(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// None for a file that cannot be read or parsed, and for JSON that is not an object. A temporary
// cut short lacks its closing brace, fails to parse and so is not taken for whole.
std::optional<core::Json> whole_json_object(const std::filesystem::path& file) {
  auto text = core::read_regular_file(file, kMaxMeetingFileBytes);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

// Puts the newest whole temporary of `name` in place in `meeting`, where nothing is.
bool complete_from_temporary(const std::filesystem::path& meeting, const char* name) {
  const auto target = meeting / name;
  if (!nothing_named(target)) return false;
  struct Candidate {
    std::filesystem::path path;
    std::int64_t modified = 0;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(meeting, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    if (!is_file_temporary_of(it->path().filename().string(), name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Nanoseconds keep temporaries of the same second in order: 5 s and 20 ns become 5000000020.
    candidates.push_back(
        {it->path(), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
  for (const auto& candidate : candidates) {
    // A write under way (a running copy's) finishes by itself.
    auto lock = core::PathLock::try_lock(candidate.path);
    // By the time the lock is had, a writer may have renamed its temporary away, so the path must
    // still name the locked file.
    if (!lock || !lock->names(candidate.path)) continue;
    // Read only under the lock, so that a write in progress is not judged by half its content. One
    // that is not whole gives way to the next older.
    if (!whole_json_object(candidate.path)) continue;
    // The target was free at the start, but a running copy may have written it since; the rename
    // then fails rather than replace it.
    if (auto renamed = core::rename_without_replacing(candidate.path, target); !renamed) {
      VL_WARN(kInterruptedWritesTarget, "Failed to put {} in place as {}: {}", candidate.path.string(), target.string(),
              core::os_error_text(renamed.error()));
      return false;
    }
    (void)core::sync_path(meeting);
    VL_WARN(kInterruptedWritesTarget, "Put the whole {} that a write left as {} in place", name,
            candidate.path.filename().string());
    return true;
  }
  return false;
}

// Whether a running copy of the program works in the checkpoint folder (a recovery
// rebuilding one): what it holds is left to it.
bool worked_in(const std::filesystem::path& checkpoints) {
  for (const auto& inner : subfolders_of(checkpoints)) {
    auto lock = core::PathLock::try_lock(inner);
    // Only a lock that another holder has counts as work under way; a refusal for another reason
    // does not.
    if (!lock && lock.error().kind == core::PathLock::Refusal::Kind::Held) return true;
  }
  return false;
}

std::optional<std::string> status_of(const std::filesystem::path& meeting) {
  const auto metadata = whole_json_object(meeting / "metadata.json");
  if (!metadata || !metadata->contains("status") || !(*metadata)["status"].is_string()) return std::nullopt;
  return (*metadata)["status"].get<std::string>();
}

// A link to a folder is not one here, which keeps the removal below from starting at a link.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

// Removes the checkpoints of a finished recording whose audio.mp4 holds them all.
bool finish_finalisation(const std::filesystem::path& meeting, const std::filesystem::path& fallback_root) {
  const auto checkpoints = meeting / kCheckpointsDirName;
  // A missing or unreadable status compares unequal to "completed", so the checkpoints stay.
  if (!is_folder(checkpoints) || status_of(meeting) != "completed") return false;
  const auto audio = finished_audio_seconds(meeting);
  if (!audio) return false;
  const auto kept = list_kept_checkpoints(checkpoints);
  double kept_seconds = 0.0;
  for (const auto& checkpoint : kept) kept_seconds += checkpoint.seconds;
  // The allowance grows with the number of parts joined: ten checkpoints add ten times the
  // per-part share to the fixed one.
  const double tolerance = kJoinToleranceSeconds + kJoinTolerancePerPartSeconds * static_cast<double>(kept.size());
  if (kept_seconds > *audio + tolerance) {
    VL_WARN(kInterruptedWritesTarget,
            "Kept the checkpoints of the finished meeting {}: they hold {:.2f}s, its audio.mp4 {:.2f}s",
            meeting.string(), kept_seconds, *audio);
    return false;
  }
  if (worked_in(checkpoints)) return false;
  std::error_code ec;
  std::filesystem::remove_all(checkpoints, ec);
  if (ec) {
    VL_WARN(kInterruptedWritesTarget, "Failed to remove the checkpoints of the finished meeting {}: {}",
            meeting.string(), ec.message());
    return false;
  }
  // Reached only once the checkpoints are gone; a failed removal returns above and leaves the data
  // folder's records in place.
  if (!fallback_root.empty()) (void)remove_record_only_fallback_folders(fallback_root, meeting);
  VL_INFO(kInterruptedWritesTarget, "Removed the checkpoints that the finalisation of {} had left beside its audio.mp4",
          meeting.string());
  return true;
}

// Removes the checkpoints that a stored recovery joined into the meeting's audio.mp4.
bool finish_stored_recovery(const std::filesystem::path& meeting, const std::filesystem::path& fallback_root,
                            const StoredMeetingCheck& stored) {
  const auto checkpoints = meeting / kCheckpointsDirName;
  // An empty `stored` must be ruled out before the call below, since calling an empty
  // std::function throws.
  if (!stored || !is_folder(checkpoints) || status_of(meeting) != "recording") return false;
  if (!stored(meeting) || worked_in(checkpoints)) return false;
  return remove_recovered_checkpoints(meeting, fallback_root);
}

}  // namespace

std::size_t finish_interrupted_writes(const std::filesystem::path& recordings_folder,
                                      const std::filesystem::path& fallback_root, const StoredMeetingCheck& stored) {
  std::size_t finished = 0;
  for (const auto& meeting : subfolders_of(recordings_folder)) {
    for (const char* name : {"metadata.json", "transcripts.json"}) {
      if (complete_from_temporary(meeting, name)) ++finished;
    }
    // The second clean-up runs only when the first removed nothing, so a folder adds at most 3:
    // two files and one clean-up.
    if (finish_finalisation(meeting, fallback_root) || finish_stored_recovery(meeting, fallback_root, stored)) {
      ++finished;
    }
  }
  return finished;
}

}  // namespace velmora::audio
