// Summary runs and the per-meeting summary context. Logs under
// "app_lib::database::repositories::summary".
//
// A run is keyed by its meeting id; `summary_processes` holds at most one row per
// meeting. Every operation binds the id exactly as given. Time stamps are written in
// the offset form. All operations block on SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

// What `SummaryRepository::update_meeting_summary` did.
enum class SummarySaveOutcome {
  Saved,            // the run row's result (in a new 'completed' row when there was none)
                    // and the meeting's updated_at changed
  MeetingNotFound,  // no meeting has the id; nothing changed
};

// What `SummaryRepository::mark_completed` did.
struct SummaryCompletion {
  bool written = false;  // the run's row took the outcome
  // The meeting's new title was refused (the title stays; the outcome is stored all the same).
  std::optional<DatabaseError> rename_error;
};

// What `SummaryRepository::cancel_and_restore_backup` found.
enum class SummaryCancelOutcome {
  Cancelled,         // the run's row was pending: it is cancelled now
  AlreadyCancelled,  // the run's row was cancelled before (nothing changed)
  NotRunning,        // the row is not the run's pending row: the run ended otherwise, its
                     // meeting started again or was deleted (nothing changed)
};

struct SummaryRepository {
  // The meeting's run row, or nothing.
  static std::expected<std::optional<SummaryProcess>, DatabaseError> get_summary_process(const SqlitePool& pool,
                                                                                          std::string_view meeting_id);

  // The meeting's run row when it holds a result or the meeting also has an input row
  // (`transcript_chunks`); a run row with neither reads as nothing.
  static std::expected<std::optional<SummaryProcess>, DatabaseError> get_summary_data(const SqlitePool& pool,
                                                                                       std::string_view meeting_id);

  // Starts a run: a new row is 'PENDING' with created_at, updated_at and start_time now
  // and no result; an existing row becomes 'PENDING' with updated_at and start_time now,
  // its result copied into result_backup (stamped now) and kept as the result, its error
  // cleared; created_at, end_time, chunk_count and processing_time stay. The meeting
  // must exist (foreign key). Answers the start time as written: the run's mark, which
  // the outcome updates below take to know the row is still this run's.
  static std::expected<std::string, DatabaseError> create_or_reset_process(const SqlitePool& pool,
                                                                           std::string_view meeting_id);

  // The outcome updates of a run. Each writes only while the row is still the run's own
  // and pending: status 'PENDING' and start_time `run_started` (the mark its start
  // answered), in one conditional statement. So a run's outcome and its cancellation,
  // whichever reaches the row first, is the one kept, and a run never writes over a
  // later start's row.

  // The run's success: status 'completed', result {"markdown": markdown} as compact
  // JSON, updated_at and end_time now, the count and the time (seconds) stored, error
  // and backup cleared. With `meeting_title`, the meeting takes that title (updated_at
  // now, plain form) in the same write transaction, only when the row was written: a
  // cancellation that reached the row first leaves the title too, and a reader that
  // finds the outcome finds the title with it. `written` is false when the row is no
  // longer the run's pending row (cancelled, or the meeting deleted meanwhile): nothing
  // changed. A refused title is reported in `rename_error` and the outcome still stored.
  static std::expected<SummaryCompletion, DatabaseError> mark_completed(
      const SqlitePool& pool, std::string_view meeting_id, std::string_view run_started, std::string_view markdown,
      std::int64_t chunk_count, double processing_time, const std::optional<std::string>& meeting_title = std::nullopt);

  // The run's failure: status 'failed', error `message`, updated_at and end_time now,
  // result put back from a kept backup (else unchanged), backup cleared. True when
  // written; false when the row is no longer the run's pending row.
  static std::expected<bool, DatabaseError> mark_failed(const SqlitePool& pool, std::string_view meeting_id,
                                                        std::string_view run_started, std::string_view message);

  // The run's cancellation: status 'cancelled' with the error 'Generation was cancelled
  // by user', a kept backup put back as the result (else the result stays), the backup
  // and its time cleared, updated_at and end_time now. One transaction: when the row is
  // not the run's pending row, it tells whether this run was cancelled already.
  static std::expected<SummaryCancelOutcome, DatabaseError> cancel_and_restore_backup(
      const SqlitePool& pool, std::string_view meeting_id, std::string_view run_started);

  // An edited summary (any JSON value, null included), in one write transaction: when
  // the meeting exists, the run row's result becomes `summary` as compact JSON with
  // updated_at now (the status stays), and the meeting's updated_at takes the same time.
  // While a run is pending the backup becomes the saved summary too, so that a
  // cancellation or a failure of that run puts back what the user saved last.
  // A meeting without a run row gets one: status 'completed', created_at and updated_at
  // now, no start or end time. A failing step rolls everything back.
  static std::expected<SummarySaveOutcome, DatabaseError> update_meeting_summary(const SqlitePool& pool,
                                                                                 std::string_view meeting_id,
                                                                                 const core::Json& summary);
};

struct SummaryContextRepository {
  // Inserts or updates the meeting's context. An absent template id keeps a stored one.
  // True when a row was written, false when no meeting has the id (nothing written).
  static std::expected<bool, DatabaseError> upsert(const SqlitePool& pool, std::string_view meeting_id,
                                                   std::string_view attendees, std::string_view extra_context,
                                                   const std::optional<std::string>& template_id);

  // The stored context, or nothing when the meeting has none.
  static std::expected<std::optional<SummaryContext>, DatabaseError> get(const SqlitePool& pool,
                                                                         std::string_view meeting_id);
};

}  // namespace velmora::database
