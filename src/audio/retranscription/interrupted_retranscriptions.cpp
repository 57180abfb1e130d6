/*
 * Decides at start-up, from the database, which files of an unfinished run survive in each meeting
 * folder. The overload taking a lookup walks the folders, skips those that are not its own to
 * touch, and hands each one it has locked to settle. That reads the run's record, asks for its
 * transcript rows, and either drops the kept files or moves them back. The kept folder is deleted
 * last, so a failure before that leaves the files and their record for another start. The
 * AppHandle overload supplies the folder and the database lookup.
 */
#include "audio/retranscription/interrupted_retranscriptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "audio/retranscription/previous_meeting_files.h"
#include "audio/saving/leftover_sweep.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/path_lock.h"
#include "core/recordings_folder.h"
#include "database/app_state.h"

namespace velmora::audio {
namespace {

constexpr const char* kInterruptedTarget = "app_lib::audio::retranscription";
constexpr std::size_t kMaxRunRecordBytes = 64 * 1024;

std::optional<RetranscriptionRun> read_run(const std::filesystem::path& kept) {
  auto text = core::read_regular_file(kept / kRetranscriptionRunRecord, kMaxRunRecordBytes);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json) return std::nullopt;
  return retranscription_run_from_json(*json);
}

// Errors are logged and returned as false, not thrown. A folder that is already gone counts as
// removed, since remove_all reports no error for it.
bool remove_kept(const std::filesystem::path& kept) {
  std::error_code ec;
  std::filesystem::remove_all(kept, ec);
  if (ec) VL_WARN(kInterruptedTarget, "Failed to remove {}: {}", kept.string(), ec.message());
  return !ec;
}

// Settles one ".previous." folder `kept` of `meeting` that this start holds.
bool settle(const std::filesystem::path& meeting, const std::filesystem::path& kept,
            const TranscriptRowLookup& stored) {
  const auto run = read_run(kept);
  if (!run) {
    VL_INFO(kInterruptedTarget, "Removed the kept files of a retranscription that had written nothing yet: {}",
            kept.string());
    return remove_kept(kept);
  }
  // An empty row id means the run had no such row, so the answer is false without asking the
  // database.
  auto present = [&](const std::string& row) -> std::expected<bool, std::string> {
    if (row.empty()) return false;
    return stored(run->meeting_id, row);
  };
  auto new_row = present(run->new_row);
  auto old_row = present(run->old_row);
  // One failed lookup is enough to stop. Taking it for "not stored" could put old files back
  // beside a transcript that the database already has.
  if (!new_row || !old_row) {
    VL_WARN(kInterruptedTarget, "Kept {}: cannot tell whether the retranscription of meeting {} was stored: {}",
            kept.string(), run->meeting_id, !new_row ? new_row.error() : old_row.error());
    return false;
  }
  if (run->rows_stored(*new_row, *old_row)) {
    VL_INFO(kInterruptedTarget, "The retranscription of meeting {} was stored before the program ended: its files stay",
            run->meeting_id);
    return remove_kept(kept);
  }
  // What the run wrote and had not put in place yet goes with what it had.
  (void)sweep_file_temporaries(meeting);
  if (auto restored = put_back_previous_files(meeting, kept, run->files); !restored) {
    VL_ERROR(kInterruptedTarget, "Failed to put back the files of meeting {} as they were: {}", run->meeting_id,
             restored.error());
    // The kept folder stays, and files already moved back are passed over on the next attempt.
    return false;
  }
  VL_WARN(kInterruptedTarget,
          "The retranscription of meeting {} ended before its transcript was stored: its files are as they were, in {}",
          run->meeting_id, meeting.string());
  return remove_kept(kept);
}

}  // namespace

std::size_t settle_interrupted_retranscriptions(const std::filesystem::path& recordings_folder,
                                                const TranscriptRowLookup& stored) {
  std::size_t settled = 0;
  for (const auto& meeting : subfolders_of(recordings_folder)) {
    for (const auto& kept : subfolders_of(meeting)) {
      const std::string name = kept.filename().string();
      if (!name.starts_with(kPreviousFilesPrefix) || !is_private_temporary_name(name)) continue;
      struct stat st {};
      // lstat looks at the entry itself, not at what a link points to. Entries that vanished since
      // the listing or belong to another user are passed over.
      if (::lstat(kept.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
      // Held by a run that goes on now, in this copy of the program or another.
      auto under_way = core::PathLock::try_lock(kept);
      // The lock stays in scope until the end of this loop pass, so settle reads, restores and
      // removes while holding it.
      if (!under_way) {
        if (under_way.error().kind == core::PathLock::Refusal::Kind::Held) {
          VL_INFO(kInterruptedTarget,
                  "Kept the files of a retranscription that a running copy of the program makes: {}", kept.string());
        } else {
          VL_WARN(kInterruptedTarget, "Kept {}: cannot tell whether its retranscription is under way: {}",
                  kept.string(), under_way.error().text);
        }
        continue;
      }
      // Of three folders, one held elsewhere, one whose lookup fails and one restored and removed,
      // only the last counts, giving 1.
      if (settle(meeting, kept, stored)) ++settled;
    }
  }
  return settled;
}

std::size_t settle_interrupted_retranscriptions(core::AppHandle& app) {
  auto state = app.state.get<database::AppState>();
  if (!state) return 0;
  TranscriptRowLookup stored = [state](const std::string& meeting_id,
                                       const std::string& row_id) -> std::expected<bool, std::string> {
    // Both ids must match, so a row of the same id under another meeting does not count as stored.
    auto row =
        state->pool().fetch_optional("SELECT 1 FROM transcripts WHERE id = ? AND meeting_id = ?", row_id, meeting_id);
    // A failed query stays an error and is kept apart from a query that finds no row, because
    // settle acts on the second but not on the first.
    if (!row) return std::unexpected(row.error().text());
    return row->has_value();
  };
  return settle_interrupted_retranscriptions(core::default_recordings_folder(app.paths), stored);
}

}  // namespace velmora::audio
