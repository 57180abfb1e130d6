/*
 * Keeps one row per meeting that tracks its summary run, and one more with the context given for
 * the summary. A run starts with create_or_reset_process, whose returned start time is the run's
 * token: completing, failing or cancelling takes effect only while the row is still pending with
 * that same token. The earlier result is set aside as a backup at the start, dropped on completion
 * and put back on failure or cancellation. Hand-saved summaries go into the same row, whether or
 * not a run is in progress.
 */
#include "database/repositories/summary_repository.h"

#include "core/log.h"
#include "database/timestamp.h"

namespace velmora::database {
namespace {

constexpr const char* kSummaryRepositoryTarget = "app_lib::database::repositories::summary";

// Shared by the two reads below. `sql` must have exactly one placeholder, for the meeting id, and
// must select the columns SummaryProcess::from_row needs. No row is a success with nothing in it;
// a row that fails to decode is an error.
std::expected<std::optional<SummaryProcess>, DatabaseError> read_process(const SqlitePool& pool, std::string_view sql,
                                                                         std::string_view meeting_id) {
  auto row = pool.fetch_optional(sql, meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SummaryProcess>{};
  auto process = SummaryProcess::from_row(**row);
  if (!process) return std::unexpected(process.error());
  return std::optional<SummaryProcess>(std::move(*process));
}

}  // namespace

// Returns the row whatever its state, unlike get_summary_data, which leaves out rows that have
// neither a result nor transcript chunks.
std::expected<std::optional<SummaryProcess>, DatabaseError> SummaryRepository::get_summary_process(
    const SqlitePool& pool, std::string_view meeting_id) {
  return read_process(pool, "SELECT * FROM summary_processes WHERE meeting_id = ?", meeting_id);
}

std::expected<std::optional<SummaryProcess>, DatabaseError> SummaryRepository::get_summary_data(
    const SqlitePool& pool, std::string_view meeting_id) {
  // A row left behind without its input and without a result is no run to report; a
  // stored result (a finished run, or a summary saved by hand) always counts.
  return read_process(pool, R"sql(
            SELECT p.* FROM summary_processes p
            WHERE p.meeting_id = ?
              AND (p.result IS NOT NULL
                   OR EXISTS (SELECT 1 FROM transcript_chunks t WHERE t.meeting_id = p.meeting_id))
            )sql",
                      meeting_id);
}

std::expected<std::string, DatabaseError> SummaryRepository::create_or_reset_process(const SqlitePool& pool,
                                                                                    std::string_view meeting_id) {
  // One time stamp serves as created_at, updated_at and start_time, and is also returned. The
  // caller must keep this exact text, since the later calls compare it with start_time as
  // `run_started`.
  std::string now = format_offset_form(now_utc());
  // On a conflict the right-hand sides read the old row, so result_backup receives the result from
  // before this run. `result` itself is left in place and stays readable while the run is pending.
  // created_at is not in the SET list and keeps its first value.
  auto r = pool.execute(R"sql(
            INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, result, error)
            VALUES (?, 'PENDING', ?, ?, ?, NULL, NULL)
            ON CONFLICT(meeting_id) DO UPDATE SET
                status = 'PENDING',
                updated_at = excluded.updated_at,
                start_time = excluded.start_time,
                result_backup = result,
                result_backup_timestamp = excluded.updated_at,
                result = result,
                error = NULL
            )sql",
                        meeting_id, now, now, now);
  if (!r) return std::unexpected(r.error());
  return now;
}

std::expected<SummaryCompletion, DatabaseError> SummaryRepository::mark_completed(
    const SqlitePool& pool, std::string_view meeting_id, std::string_view run_started, std::string_view markdown,
    std::int64_t chunk_count, double processing_time, const std::optional<std::string>& meeting_title) {
  // The markdown is wrapped in an object before storing: the text "# Notes" becomes {"markdown":"#
  // Notes"}. Building it through the JSON type takes care of quotes and line breaks in the text.
  core::Json result = core::Json::object();
  result["markdown"] = std::string(markdown);
  // The outcome and the rename share one transaction, so readers see both together or neither.
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  std::string now = format_offset_form(now_utc());
  // The WHERE clause drops late results. If run T1 was replaced by run T2, start_time holds T2, so
  // completing T1 changes no row. The same happens after a cancellation, because the status is no
  // longer 'PENDING'. On a match the backup is cleared, as the new result replaces it.
  auto r = (*tx)->execute(R"sql(
            UPDATE summary_processes
            SET status = 'completed',
                result = ?,
                updated_at = ?,
                end_time = ?,
                chunk_count = ?,
                processing_time = ?,
                error = NULL,
                result_backup = NULL,
                result_backup_timestamp = NULL
            WHERE meeting_id = ? AND status = 'PENDING' AND start_time = ?
            )sql",
                          core::dump_json(result), now, now, chunk_count, processing_time, meeting_id, run_started);
  if (!r) return std::unexpected(r.error());
  SummaryCompletion completion;
  // The number of changed rows tells whether the run was still current. The rename depends on it,
  // so an outdated run cannot change the title.
  completion.written = *r > 0;
  if (completion.written && meeting_title) {
    // A refused rename (a constraint, a trigger) undoes only its own statement: the
    // outcome above is still committed.
    auto renamed = (*tx)->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", *meeting_title,
                                  format_plain_form(now_utc()), meeting_id);
    // The error is handed over in the completion instead of being returned, because the summary
    // itself is still to be committed. A rename that matches no meeting is not an error and leaves
    // this field unset.
    if (!renamed) completion.rename_error = std::move(renamed.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return completion;
}

std::expected<bool, DatabaseError> SummaryRepository::mark_failed(const SqlitePool& pool, std::string_view meeting_id,
                                                                 std::string_view run_started,
                                                                 std::string_view message) {
  std::string now = format_offset_form(now_utc());
  // COALESCE picks the backup when there is one, so a failed second run leaves the first run's
  // summary readable. After a failed first run the backup is NULL and `result` keeps its own
  // value. The status and start_time test is the same as in mark_completed.
  auto r = pool.execute(R"sql(
            UPDATE summary_processes
            SET status = 'failed',
                error = ?,
                updated_at = ?,
                end_time = ?,
                result = COALESCE(result_backup, result),
                result_backup = NULL,
                result_backup_timestamp = NULL
            WHERE meeting_id = ? AND status = 'PENDING' AND start_time = ?
            )sql",
                        message, now, now, meeting_id, run_started);
  if (!r) return std::unexpected(r.error());
  // False means that the run was no longer the pending one and nothing was written; it is not an
  // error.
  return *r > 0;
}

std::expected<SummarySaveOutcome, DatabaseError> SummaryRepository::update_meeting_summary(
    const SqlitePool& pool, std::string_view meeting_id, const core::Json& summary) {
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  // Checked inside the transaction, so that the answer and the writes below belong to the same
  // unit of work.
  auto exists = (*tx)->fetch_optional("SELECT 1 FROM meetings WHERE id = ?", meeting_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    VL_INFO(kSummaryRepositoryTarget, "Attempted to save summary for a non-existent meeting_id: {}", meeting_id);
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return SummarySaveOutcome::MeetingNotFound;
  }
  // The same stamp goes to the summary row and the meeting, so both carry an identical updated_at
  // after a save.
  std::string now = format_offset_form(now_utc());
  // A meeting that never had a run gets its row here, as a finished one, so that the
  // saved summary is kept and read back; an existing row keeps its status. A pending
  // run's backup follows the save: the run's cancellation or failure restores it.
  auto updated = (*tx)->execute(R"sql(
            INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result)
            VALUES (?, 'completed', ?, ?, ?)
            ON CONFLICT(meeting_id) DO UPDATE SET
                result = excluded.result,
                result_backup = CASE WHEN summary_processes.status = 'PENDING'
                                     THEN excluded.result ELSE summary_processes.result_backup END,
                result_backup_timestamp = CASE WHEN summary_processes.status = 'PENDING'
                                               THEN excluded.updated_at
                                               ELSE summary_processes.result_backup_timestamp END,
                updated_at = excluded.updated_at
            )sql",
                                meeting_id, now, now, core::dump_json(summary));
  if (!updated) return std::unexpected(updated.error());
  // Saving a summary also counts as a change to the meeting. This sits before the commit, so an
  // error here returns without the summary having been committed.
  auto touched = (*tx)->execute("UPDATE meetings SET updated_at = ? WHERE id = ?", now, meeting_id);
  if (!touched) return std::unexpected(touched.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  VL_INFO(kSummaryRepositoryTarget, "Successfully updated summary and timestamp for meeting_id: {}", meeting_id);
  return SummarySaveOutcome::Saved;
}

std::expected<SummaryCancelOutcome, DatabaseError> SummaryRepository::cancel_and_restore_backup(
    const SqlitePool& pool, std::string_view meeting_id, std::string_view run_started) {
  // The transaction keeps the update and the follow-up query together, so the outcome is worked
  // out from the state the update left.
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  std::string now = format_offset_form(now_utc());
  // Sets the same columns as mark_failed but with a fixed error text. If a summary was saved by
  // hand during the run, the backup already holds it, and so that text is what comes back.
  auto changed = (*tx)->execute(R"sql(
            UPDATE summary_processes
            SET status = 'cancelled',
                updated_at = ?,
                end_time = ?,
                error = 'Generation was cancelled by user',
                result = COALESCE(result_backup, result),
                result_backup = NULL,
                result_backup_timestamp = NULL
            WHERE meeting_id = ? AND status = 'PENDING' AND start_time = ?
            )sql",
                                now, now, meeting_id, run_started);
  if (!changed) return std::unexpected(changed.error());
  SummaryCancelOutcome outcome = SummaryCancelOutcome::Cancelled;
  // No changed row can mean two things. A cancelled row with the same start time means this very
  // run was cancelled before, so repeating the call is harmless. Anything else, such as no row, a
  // finished run or a newer start time, is reported as NotRunning.
  if (*changed == 0) {
    auto cancelled = (*tx)->fetch_optional(
        "SELECT 1 FROM summary_processes WHERE meeting_id = ? AND status = 'cancelled' AND start_time = ?", meeting_id,
        run_started);
    if (!cancelled) return std::unexpected(cancelled.error());
    outcome = *cancelled ? SummaryCancelOutcome::AlreadyCancelled : SummaryCancelOutcome::NotRunning;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  // Logged after the commit, so the message never announces a cancellation that was not stored.
  if (outcome == SummaryCancelOutcome::Cancelled) {
    VL_INFO(kSummaryRepositoryTarget, "Marked summary process as cancelled and restored backup for meeting_id: {}",
            meeting_id);
  }
  return outcome;
}

std::expected<bool, DatabaseError> SummaryContextRepository::upsert(const SqlitePool& pool,
                                                                    std::string_view meeting_id,
                                                                    std::string_view attendees,
                                                                    std::string_view extra_context,
                                                                    const std::optional<std::string>& template_id) {
  std::string now = format_offset_form(now_utc());
  // The INSERT takes its values from a SELECT that yields no row when the meeting does not exist,
  // so nothing is written then. The meeting id is therefore bound twice, first as a value and last
  // for the EXISTS test. An absent template_id keeps the stored one through COALESCE, while
  // attendees and extra_context are replaced even by empty text.
  auto changed = pool.execute(R"sql(
            INSERT INTO meeting_summary_context (meeting_id, attendees, extra_context, template_id, updated_at)
            SELECT ?, ?, ?, ?, ?
            WHERE EXISTS (SELECT 1 FROM meetings WHERE id = ?)
            ON CONFLICT(meeting_id) DO UPDATE SET
                attendees = excluded.attendees,
                extra_context = excluded.extra_context,
                template_id = COALESCE(excluded.template_id, meeting_summary_context.template_id),
                updated_at = excluded.updated_at
            )sql",
                              meeting_id, attendees, extra_context, template_id, now, meeting_id);
  if (!changed) return std::unexpected(changed.error());
  // An insert and an update both count as a change, so false means that the meeting is missing.
  return *changed > 0;
}

std::expected<std::optional<SummaryContext>, DatabaseError> SummaryContextRepository::get(const SqlitePool& pool,
                                                                                         std::string_view meeting_id) {
  // Selects just the three stored inputs. Nothing is returned when no context was saved for the
  // meeting, and this read does not check whether the meeting exists.
  auto row = pool.fetch_optional(
      "SELECT attendees, extra_context, template_id FROM meeting_summary_context WHERE meeting_id = ?", meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SummaryContext>{};
  auto context = SummaryContext::from_row(**row);
  if (!context) return std::unexpected(context.error());
  return std::optional<SummaryContext>(std::move(*context));
}

}  // namespace velmora::database
