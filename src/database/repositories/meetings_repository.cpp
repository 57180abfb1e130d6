/*
 * Reads, renames and deletes meetings and reads their transcripts, turning SQLite rows into model
 * objects. Single reads borrow a connection from the pool for one statement, while work that needs
 * several statements to agree runs in a `Transaction`. Failures travel upwards as `DatabaseError`
 * values, and an early return inside a transaction leaves the rollback to its destructor. A
 * missing meeting is reported differently from method to method: as an error, an empty optional or
 * false.
 */
#include "database/repositories/meetings_repository.h"

#include "core/log.h"
#include "core/unicode.h"
#include "database/row_decode.h"

namespace velmora::database {
namespace {

constexpr const char* kMeetingsRepositoryTarget = "app_lib::database::repositories::meeting";


// Shared by `read_meeting_row` and `get_meeting`, which both pass the row to
// `MeetingModel::from_row`; the columns named here must cover what that function reads.
constexpr std::string_view kSelectMeeting =
    "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?";

// Runs before a connection is taken, so a blank id costs no wait on the pool. Whitespace counts as
// blank, not just the empty string.
std::expected<void, DatabaseError> check_id(std::string_view meeting_id) {
  if (core::is_blank(meeting_id)) return std::unexpected(DatabaseError::invalid_data("meeting_id cannot be empty"));
  return {};
}

// Keeps three outcomes apart: an error when the query or the decoding fails, an empty optional
// when no row matches, and a filled one otherwise.
std::expected<std::optional<MeetingModel>, DatabaseError> read_meeting_row(const SqlitePool& pool,
                                                                          std::string_view meeting_id) {
  auto row = pool.fetch_optional(kSelectMeeting, meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MeetingModel>{};
  auto meeting = MeetingModel::from_row(**row);
  if (!meeting) return std::unexpected(meeting.error());
  return std::optional<MeetingModel>(std::move(*meeting));
}

// The deletion's statements; true when the meeting row went.
std::expected<bool, DatabaseError> delete_rows(Transaction& tx, std::string_view meeting_id) {
  // Checked first so that an unknown id ends here with false, before a DELETE has run, and the
  // caller can roll back an unchanged transaction.
  auto exists = tx->fetch_optional("SELECT 1 FROM meetings WHERE id = ?", meeting_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    VL_ERROR(kMeetingsRepositoryTarget, "Meeting {} not found for deletion", meeting_id);
    return false;
  }
  // Dependent rows go before the meeting itself. The pool's connections enforce foreign keys, so
  // removing the parent first could be refused while a child still refers to it. An error in one
  // statement stops the loop, and the caller undoes the earlier deletions.
  for (std::string_view sql : {"DELETE FROM transcript_chunks WHERE meeting_id = ?",
                               "DELETE FROM summary_processes WHERE meeting_id = ?",
                               "DELETE FROM transcripts WHERE meeting_id = ?"}) {
    if (auto r = tx->execute(sql, meeting_id); !r) return std::unexpected(r.error());
  }
  auto removed = tx->execute("DELETE FROM meetings WHERE id = ?", meeting_id);
  if (!removed) return std::unexpected(removed.error());
  return *removed > 0;
}

}  // namespace

// One row that cannot be decoded fails the whole call; no partial list is returned. An empty table
// gives an empty vector.
std::expected<std::vector<MeetingModel>, DatabaseError> MeetingsRepository::get_meetings(const SqlitePool& pool) {
  auto rows = pool.fetch_all("SELECT * FROM meetings ORDER BY created_at DESC");
  if (!rows) return std::unexpected(rows.error());
  std::vector<MeetingModel> meetings;
  meetings.reserve(rows->size());
  for (const auto& row : *rows) {
    auto meeting = MeetingModel::from_row(row);
    if (!meeting) return std::unexpected(meeting.error());
    meetings.push_back(std::move(*meeting));
  }
  return meetings;
}

std::expected<MeetingDetails, DatabaseError> MeetingsRepository::get_meeting(const SqlitePool& pool,
                                                                             std::string_view meeting_id) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  // Read-only: a deferred transaction, so both reads see one state.
  auto tx = pool.begin(TransactionMode::Deferred);
  if (!tx) return std::unexpected(tx.error());
  auto row = (*tx)->fetch_optional(kSelectMeeting, meeting_id);
  if (!row) return std::unexpected(row.error());
  // Here a missing meeting is an error, unlike in `get_meeting_by_id`, which returns an empty
  // optional. The explicit rollback lets its own failure be reported, which the destructor would
  // ignore.
  if (!*row) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return std::unexpected(DatabaseError::row_not_found());
  }
  auto meeting = MeetingModel::from_row(**row);
  // This return and the ones below leave the transaction open; the destructor of `tx` rolls it
  // back and the connection returns to the pool.
  if (!meeting) return std::unexpected(meeting.error());
  auto rows = (*tx)->fetch_all("SELECT * FROM transcripts WHERE meeting_id = ?", meeting_id);
  if (!rows) return std::unexpected(rows.error());
  MeetingDetails details;
  details.transcripts.reserve(rows->size());
  for (const auto& r : *rows) {
    auto t = Transcript::from_row(r);
    if (!t) return std::unexpected(t.error());
    details.transcripts.push_back(TranscriptSegment::from_transcript(*t));
  }
  // Nothing was written, so the commit just ends the read snapshot. The result is returned only if
  // that succeeds.
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  details.id = std::move(meeting->id);
  details.title = std::move(meeting->title);
  details.created_at = format_offset_form(meeting->created_at);
  details.updated_at = format_offset_form(meeting->updated_at);
  return details;
}

std::expected<std::optional<MeetingModel>, DatabaseError> MeetingsRepository::get_meeting_by_id(
    const SqlitePool& pool, std::string_view meeting_id) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  return read_meeting_row(pool, meeting_id);
}

// Same lookup as `get_meeting_by_id` but without the blank check: a blank id goes to the query
// like any other value instead of giving an error.
std::expected<std::optional<MeetingModel>, DatabaseError> MeetingsRepository::find_meeting_row(
    const SqlitePool& pool, std::string_view meeting_id) {
  return read_meeting_row(pool, meeting_id);
}

std::expected<bool, DatabaseError> MeetingsRepository::has_meeting_in_folder(const SqlitePool& pool,
                                                                             std::string_view folder_path) {
  auto row = pool.fetch_optional("SELECT 1 FROM meetings WHERE folder_path = ?", folder_path);
  if (!row) return std::unexpected(row.error());
  // Only the presence of a row matters, so several meetings with the same folder still give true.
  // The path is compared as the exact text passed in.
  return row->has_value();
}

std::expected<std::optional<MeetingTitleAndCreated>, DatabaseError> MeetingsRepository::get_title_and_created_at(
    const SqlitePool& pool, std::string_view meeting_id) {
  auto row = pool.fetch_optional("SELECT title, created_at FROM meetings WHERE id = ?", meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MeetingTitleAndCreated>{};
  auto title = decode_text(**row, "title");
  if (!title) return std::unexpected(title.error());
  // The creation time is handed on as the stored text, without being parsed into a time.
  auto created = decode_text(**row, "created_at");
  if (!created) return std::unexpected(created.error());
  return MeetingTitleAndCreated{std::move(*title), std::move(*created)};
}

// `total` counts all transcripts of the meeting, not those on the page. With 250 transcripts, a
// limit of 100 and an offset of 200, the page holds the last 50 rows and `total` is 250. An offset
// past the end gives no rows but the same total.
std::expected<TranscriptsPage, DatabaseError> MeetingsRepository::get_transcripts_page(const SqlitePool& pool,
                                                                                      std::string_view meeting_id,
                                                                                      std::int64_t limit,
                                                                                      std::int64_t offset) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  auto count = pool.fetch_optional("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", meeting_id);
  if (!count) return std::unexpected(count.error());
  // COUNT(*) yields a row even when nothing matches, so a meeting without transcripts, or an
  // unknown id, gives a total of 0 and not this error.
  if (!*count) return std::unexpected(DatabaseError::row_not_found());
  TranscriptsPage page;
  // The column is looked up by the expression's own text, since the query gives it no alias; the
  // two spellings must stay the same.
  if (auto total = decode_i64(**count, "COUNT(*)"); total) {
    page.total = *total;
  } else {
    return std::unexpected(total.error());
  }
  auto rows = pool.fetch_all(
      "SELECT * FROM transcripts\n"
      "             WHERE meeting_id = ?\n"
      "             ORDER BY audio_start_time ASC\n"
      "             LIMIT ? OFFSET ?",
      meeting_id, limit, offset);
  if (!rows) return std::unexpected(rows.error());
  page.rows.reserve(rows->size());
  for (const auto& row : *rows) {
    auto transcript = Transcript::from_row(row);
    if (!transcript) return std::unexpected(transcript.error());
    page.rows.push_back(std::move(*transcript));
  }
  return page;
}

std::expected<bool, DatabaseError> MeetingsRepository::update_meeting_title(const SqlitePool& pool,
                                                                           std::string_view meeting_id,
                                                                           std::string_view new_title) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  // The default mode takes the write lock at once, so competing writers queue at BEGIN and not at
  // the UPDATE.
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  auto changed = (*tx)->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", new_title,
                                format_plain_form(now_utc()), meeting_id);
  if (!changed) return std::unexpected(changed.error());
  // SQLite counts the rows matched by the WHERE clause, even if the new title equals the old one.
  // Zero therefore means that the id does not exist.
  if (*changed == 0) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return false;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

std::expected<bool, DatabaseError> MeetingsRepository::delete_meeting(const SqlitePool& pool,
                                                                     std::string_view meeting_id) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  // All the deletions share this transaction, so the meeting and its dependent rows go together or
  // not at all.
  auto deleted = delete_rows(*tx, meeting_id);
  if (!deleted) {
    (void)tx->rollback();  // the statement's error is the one reported
    VL_ERROR(kMeetingsRepositoryTarget, "Failed to delete meeting {}: {}", meeting_id, deleted.error().text());
    return std::unexpected(deleted.error());
  }
  // False means that no meeting was removed, which is not an error for the caller.
  if (!*deleted) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return false;
  }
  // Success is logged and returned only after the commit. If that fails, the transaction still
  // counts as open and its destructor rolls the deletions back.
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  VL_INFO(kMeetingsRepositoryTarget, "Successfully deleted meeting {} and all associated data", meeting_id);
  return true;
}

}  // namespace velmora::database
