/*
 * Marks a meeting folder while its import runs and, at program start, clears away marked folders
 * whose import died. The marker file carries two facts: its presence says that the import did not
 * finish, its lock says whether someone is still at work. The sweep asks for the marker, the lock,
 * a stored meeting and the folder's contents, in that order, and deletes only when all of them
 * allow it. When the lock or the meeting lookup gives no clear answer, the folder stays.
 */
#include "audio/import/unfinished_imports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "audio/saving/meeting_folder.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/recordings_folder.h"
#include "database/app_state.h"
#include "database/repositories/meetings_repository.h"

namespace velmora::audio {
namespace {

constexpr const char* kUnfinishedImportTarget = "app_lib::audio::import";

// Looks at the entry itself, so a dangling link exists too. A status that cannot be read also
// counts as existing, since only "not found" answers false; for the checkpoints and metadata
// checks of the sweep that errs towards keeping the folder.
bool exists_here(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The import writes its metadata.json ("source" "import") before its rows: one in a
// folder that no meeting names is the unfinished import's own, not a meeting's.
bool holds_own_import_metadata(const std::filesystem::path& folder) {
  // A metadata.json that cannot be read or parsed answers false, which makes the sweep treat it as
  // someone else's and keep the folder.
  auto text = core::read_regular_file(folder / "metadata.json", 1024 * 1024);
  if (!text) return false;
  auto json = core::parse_json(*text);
  return json && json->is_object() && json->contains("source") && (*json)["source"] == "import";
}

void remove_marker(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kUnfinishedImportMarker, ec);
  if (ec)
    VL_WARN(kUnfinishedImportTarget, "Failed to remove the import marker of {}: {}", folder.string(), ec.message());
}

}  // namespace

std::expected<UnfinishedImportMark, std::string> mark_import_unfinished(const std::filesystem::path& folder) {
  const auto marker = folder / kUnfinishedImportMarker;
  // O_EXCL turns a marker that is already there, even as a link, into an error, so an import never
  // takes over a marker it did not make.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(core::os_error_text(errno));
  auto held = core::PathLock::lock_created(fd, marker);
  if (!held) return std::unexpected(held.error());
  return UnfinishedImportMark(folder, std::move(*held));
}

void UnfinishedImportMark::finish() {
  // The lock is empty after the first call, so a second one does nothing.
  if (!lock_) return;
  // Removed while the lock is still held: the other way round, a sweep could find an unheld marker
  // and start to judge the folder.
  remove_marker(folder_);
  lock_.reset();
}

std::size_t sweep_unfinished_imports(const std::filesystem::path& recordings_folder,
                                     const MeetingFolderLookup& stored) {
  std::size_t removed = 0;
  std::error_code ec;
  // A recordings folder that cannot be opened sets `ec` and the loop never runs; an error while
  // stepping on ends the sweep early with the count so far.
  for (std::filesystem::directory_iterator it(recordings_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    const auto folder = it->path();
    if (!exists_here(folder / kUnfinishedImportMarker)) continue;
    // Held by an import that runs now, in this copy of the program or another.
    auto under_way = core::PathLock::try_lock(folder / kUnfinishedImportMarker);
    // A lock that was gained stays in `under_way` until this round ends, so the sweep of another
    // copy cannot work on the same folder meanwhile.
    if (!under_way) {
      if (under_way.error().kind == core::PathLock::Refusal::Kind::Held) {
        VL_INFO(kUnfinishedImportTarget, "Kept the folder of an import that a running copy of the program makes: {}",
                folder.string());
      } else {
        VL_WARN(kUnfinishedImportTarget, "Kept {}: cannot tell whether its import is under way: {}", folder.string(),
                under_way.error().text);
      }
      continue;
    }
    auto named = stored(folder);
    if (!named) {
      VL_WARN(kUnfinishedImportTarget, "Cannot tell whether a meeting is stored in {}: {}", folder.string(),
              named.error());
      continue;
    }
    // A crash can fall before or after metadata.json is written, so a folder without one and a
    // folder whose "source" is "import" are both removed. With another "source", or with
    // checkpoints, only the marker goes, and later sweeps pass the folder by.
    if (*named || exists_here(folder / kCheckpointsDirName) ||
        (exists_here(folder / "metadata.json") && !holds_own_import_metadata(folder))) {
      remove_marker(folder);
      continue;
    }
    std::error_code remove_ec;
    std::filesystem::remove_all(folder, remove_ec);
    if (remove_ec) {
      VL_WARN(kUnfinishedImportTarget, "Failed to remove the folder of an unfinished import {}: {}", folder.string(),
              remove_ec.message());
      continue;
    }
    VL_INFO(kUnfinishedImportTarget, "Removed the folder of an import that did not finish: {}", folder.string());
    ++removed;
  }
  return removed;
}

std::size_t sweep_unfinished_imports(core::AppHandle& app) {
  auto state = app.state.get<database::AppState>();
  MeetingFolderLookup stored = [state](const std::filesystem::path& folder) -> std::expected<bool, std::string> {
    if (!state) return false;
    auto stored = database::MeetingsRepository::has_meeting_in_folder(state->pool(), folder.string());
    // Passed on as an error and not as false: false would let the sweep delete the folder of a
    // meeting that is stored.
    if (!stored) return std::unexpected(stored.error().text());
    return *stored;
  };
  return sweep_unfinished_imports(core::default_recordings_folder(app.paths), stored);
}

}  // namespace velmora::audio
