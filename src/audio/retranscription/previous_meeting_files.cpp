/*
 * Sets a meeting's files aside before a run replaces them, and brings them back when the run does
 * not complete. keep links or copies each named file into a new private folder, notes whether it
 * existed, and writes that list with the run's ids as a JSON record. put_back_previous_files works
 * through the list: files that existed are renamed back, the others are deleted. restore does this
 * from the list in memory, while a later start uses the record, so to_json and
 * retranscription_run_from_json must agree on keys and types.
 */
#include "audio/retranscription/previous_meeting_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace velmora::audio {

// For a.wav that existed and b.json that did not, "files" becomes {"a.wav": true, "b.json":
// false}.
core::Json to_json(const RetranscriptionRun& run) {
  core::Json files = core::Json::object();
  for (const auto& [name, existed] : run.files) files[name] = existed;
  core::Json json = core::Json::object();
  json["meeting_id"] = run.meeting_id;
  json["new_row"] = run.new_row;
  json["old_row"] = run.old_row;
  json["files"] = std::move(files);
  return json;
}

// One wrong field or file entry rejects the record as a whole; additional keys are ignored.
std::optional<RetranscriptionRun> retranscription_run_from_json(const core::Json& json) {
  if (!json.is_object()) return std::nullopt;
  for (const char* key : {"meeting_id", "new_row", "old_row"}) {
    if (!json.contains(key) || !json[key].is_string()) return std::nullopt;
  }
  if (!json.contains("files") || !json["files"].is_object()) return std::nullopt;
  RetranscriptionRun run{json["meeting_id"].get<std::string>(),
                         json["new_row"].get<std::string>(),
                         json["old_row"].get<std::string>(),
                         {}};
  // The row ids may be empty, which stands for no row, but the meeting id is needed for every
  // lookup.
  if (run.meeting_id.empty()) return std::nullopt;
  for (const auto& [name, existed] : json["files"].items()) {
    // Only names of the folder itself, never a path elsewhere.
    if (!existed.is_boolean() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return std::nullopt;
    }
    run.files.emplace_back(name, existed.get<bool>());
  }
  return run;
}

std::expected<PreviousMeetingFiles, std::string> PreviousMeetingFiles::keep(const std::filesystem::path& folder,
                                                                            std::initializer_list<const char*> names,
                                                                            RetranscriptionRun run) {
  auto kept = core::PrivateFolder::create(folder, kPreviousFilesPrefix, ".tmp");
  if (!kept) return std::unexpected(kept.error());
  PreviousMeetingFiles previous(folder, std::move(*kept));
  for (const char* name : names) {
    const auto current = folder / name;
    // A hard link shares its data with the current file, so it preserves the old contents only if
    // the run replaces that file and does not write into it.
    const auto copy = previous.kept_ / name;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Only ENOENT proves absence. Recording false after another error would make a later
      // put-back delete a file that was there.
      if (errno != ENOENT) return std::unexpected(current.string() + ": " + core::os_error_text(errno));
      previous.names_.emplace_back(name, false);
      continue;
    }
    // A link there is kept as the link it is (link() does not follow it).
    if (::link(current.c_str(), copy.c_str()) != 0) {
      if (auto copied = core::copy_to_new_file(current, copy, core::kPrivateFileMode); !copied) {
        return std::unexpected(current.string() + ": " + core::os_error_text(copied.error()));
      }
      // A copy has data of its own that must reach the disk before the record vouches for it; a
      // hard link adds none.
      if (auto synced = core::sync_path(copy); !synced) return std::unexpected(copy.string() + ": " + synced.error());
    }
    previous.names_.emplace_back(name, true);
  }
  // Written last and synced with its folder (the kept files' names with it), then the
  // meeting folder that holds them: the next start finds either no record (nothing of the
  // run was written yet) or every kept file.
  run.files = previous.names_;
  const auto record = previous.kept_ / kRetranscriptionRunRecord;
  if (auto written = core::write_file_atomically(record, core::dump_json(to_json(run)), core::kPrivateFileMode);
      !written) {
    return std::unexpected(record.string() + ": " + written.error().message());
  }
  if (auto synced = core::sync_path(folder); !synced) return std::unexpected(folder.string() + ": " + synced.error());
  return previous;
}

std::expected<void, std::string> put_back_previous_files(const std::filesystem::path& folder,
                                                         const std::filesystem::path& kept,
                                                         const std::vector<std::pair<std::string, bool>>& files) {
  std::string failed;
  for (const auto& [name, existed] : files) {
    const auto current = folder / name;
    const auto copy = kept / name;
    struct stat st {};
    if (existed && ::lstat(copy.c_str(), &st) != 0 && errno == ENOENT) continue;  // put back already
    // The rename replaces the new file in one step. If the run never replaced it, both names are
    // links to the same file; rename then succeeds without doing anything, and the extra name
    // stays in the kept folder.
    const int result = existed ? ::rename(copy.c_str(), current.c_str()) : ::unlink(current.c_str());
    // A file that did not exist before and is missing now is already as it should be.
    if (result != 0 && !(errno == ENOENT && !existed)) {
      failed += (failed.empty() ? "" : "; ") + current.string() + ": " + core::os_error_text(errno);
    }
  }
  if (!failed.empty()) return std::unexpected(failed);
  // Success is reported only after the folder is synced, because the caller may then delete the
  // kept folder.
  if (auto synced = core::sync_path(folder); !synced) return std::unexpected(folder.string() + ": " + synced.error());
  return {};
}

std::expected<void, std::string> PreviousMeetingFiles::restore() {
  auto restored = put_back_previous_files(folder_, kept_.path(), names_);
  // Cleared even after a failure, so a second call moves and deletes nothing.
  names_.clear();
  return restored;
}

}  // namespace velmora::audio
