/*
 * Finds, makes, updates and removes the folders that keep a meeting's checkpoints outside its own
 * folder. A folder belongs to a meeting because its recovery record names that meeting, not
 * because of its own name, so each operation goes through folders_naming, which reads the records
 * under the root that usable_fallback_root allows. write_fallback_record builds on
 * fallback_folder_for and holds a lock over the whole search, creation and rewrite. Nothing is
 * cached between calls: the disk is read anew.
 */
#include "audio/saving/checkpoint_fallback.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointFallbackTarget = "app_lib::audio::recording_saver";
constexpr int kMaxFallbackSuffix = 1000;
// The suffix starts at 2, so 99 names beside a linked root are tried, "_2" to "_100".
constexpr int kMaxRootSuffix = 100;

// Gives two spellings of one path the same form, so that "/data/./m1" and "/data/x/../m1" compare
// equal when x is a plain folder. It never fails: when a step cannot be done, the result of the
// step before it is used, still normalised.
std::filesystem::path comparable_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  return (ec ? absolute : resolved).lexically_normal();
}

bool names_meeting(const std::filesystem::path& folder, const std::filesystem::path& wanted) {
  // A folder whose record cannot be read, or names no meeting, belongs to no meeting here, so it
  // is neither reused nor removed.
  auto record = read_recovery_record(folder);
  return record && !record->meeting_folder.empty() && comparable_path(record->meeting_folder) == wanted;
}

// `fallback_folders_of` in a root that `usable_fallback_root` gave.
std::vector<std::filesystem::path> folders_naming(const std::filesystem::path& usable_root,
                                                  const std::filesystem::path& meeting_folder) {
  std::vector<std::filesystem::path> found;
  if (usable_root.empty()) return found;
  const auto wanted = comparable_path(meeting_folder);
  std::error_code ec;
  // A root that does not exist yet sets `ec` at once, so the loop is not entered and the answer is
  // an empty list, not an error.
  for (std::filesystem::directory_iterator it(usable_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // The entry's own type is asked for, not its target's: a link to a folder is passed over.
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    if (names_meeting(it->path(), wanted)) found.push_back(it->path());
  }
  // Directory order is not fixed; sorting makes fallback_folder_for take the same folder each time
  // when several name the meeting.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::filesystem::path usable_fallback_root(const std::filesystem::path& root) {
  // A root that does not exist is no link either and is given back for the caller to create.
  if (root.empty() || !core::is_link(root)) return root;
  for (int suffix = 2; suffix <= kMaxRootSuffix; ++suffix) {
    auto beside = root;
    beside += fmt::format("_{}", suffix);
    if (core::is_link(beside)) continue;
    VL_WARN(kCheckpointFallbackTarget, "{} is a link, which is not followed: kept checkpoints go to {}", root.string(),
            beside.string());
    return beside;
  }
  VL_WARN(kCheckpointFallbackTarget, "{} is a link, which is not followed, and so is every folder beside it",
          root.string());
  return {};
}

std::filesystem::path fallback_checkpoints_root(const std::filesystem::path& data_dir) {
  return data_dir / kFallbackCheckpointsDirName;
}

std::expected<std::filesystem::path, std::string> fallback_folder_for(const std::filesystem::path& given_root,
                                                                      const std::filesystem::path& meeting_folder,
                                                                      RecoveryRecord record) {
  const auto root = usable_fallback_root(given_root);
  if (root.empty()) return std::unexpected(given_root.string() + " is a link, which is not followed");
  // Searching before creating keeps one meeting in one folder over repeated calls. This function
  // takes no lock itself; write_fallback_record holds its own around the call.
  if (auto existing = folders_naming(root, meeting_folder); !existing.empty()) return existing.front();
  if (auto made = core::create_private_folders(root); !made) return std::unexpected(made.error());
  record.meeting_folder = comparable_path(meeting_folder).string();
  // A path that ends in a slash has an empty last component, hence the fixed name.
  const std::string name =
      meeting_folder.filename().empty() ? std::string("recording") : meeting_folder.filename().string();
  for (int attempt = 1; attempt <= kMaxFallbackSuffix; ++attempt) {
    auto candidate = root / (attempt == 1 ? name : fmt::format("{}_{}", name, attempt));
    // mkdir tests and claims the name in one step, so two processes cannot both get it. With
    // "standup" taken, the next try is "standup_2"; any error but EEXIST ends the search.
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(core::os_error_text(errno));
    }
    if (auto written = create_recovery_record(candidate, record); !written) {
      std::error_code ec;
      // Without its record the folder could not be found again for this meeting, so it is taken
      // back.
      std::filesystem::remove(candidate, ec);
      return std::unexpected(written.error());
    }
    return candidate;
  }
  return std::unexpected(core::os_error_text(EEXIST));
}

std::expected<std::filesystem::path, std::string> write_fallback_record(const std::filesystem::path& root,
                                                                        const std::filesystem::path& meeting_folder,
                                                                        RecoveryRecord record) {
  // Two accounts of one meeting may come at once (the exit's give-up and the
  // finalisation's): they take turns, and each keeps what the record already says where
  // that is further, so that neither figure is lost to the other.
  static std::mutex turns;
  std::lock_guard turn(turns);
  auto folder = fallback_folder_for(root, meeting_folder, record);
  if (!folder) return folder;
  // fallback_folder_for filled in its own copy of the record, so this one needs the name too.
  record.meeting_folder = comparable_path(meeting_folder).string();
  if (auto kept = read_recovery_record(*folder)) {
    // With 12 s on disk and 4 s given, 12 s stay. For a folder just made, the record read back is
    // the given one and changes nothing.
    record.unwritten_seconds = std::max(record.unwritten_seconds, kept->unwritten_seconds);
    keep_furthest(record.progress, kept->progress);
  }
  if (auto written = rewrite_recovery_record(*folder, record); !written) return std::unexpected(written.error());
  return folder;
}

std::size_t remove_record_only_fallback_folders(const std::filesystem::path& root,
                                                const std::filesystem::path& meeting_folder) {
  std::size_t removed = 0;
  for (const auto& folder : folders_naming(usable_fallback_root(root), meeting_folder)) {
    std::error_code ec;
    bool only_the_record = true;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != kRecoveryRecordName) only_the_record = false;
    }
    // A listing that broke off may have missed a checkpoint, so the folder stays as it does when
    // another file was seen.
    if (ec || !only_the_record) continue;
    std::filesystem::remove(folder / kRecoveryRecordName, ec);
    // This removes an empty folder only: a file that arrived since the listing makes it fail, and
    // the folder stays with that file.
    if (!ec) std::filesystem::remove(folder, ec);
    if (ec) {
      VL_WARN(kCheckpointFallbackTarget, "Failed to remove the record {}: {}", folder.string(), ec.message());
      continue;
    }
    ++removed;
  }
  return removed;
}

std::vector<std::filesystem::path> fallback_folders_of(const std::filesystem::path& root,
                                                       const std::filesystem::path& meeting_folder) {
  return folders_naming(usable_fallback_root(root), meeting_folder);
}

}  // namespace velmora::audio
