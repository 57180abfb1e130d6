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
  // must exist (foreign key).
  static std::expected<void, DatabaseError> create_or_reset_process(const SqlitePool& pool,
                                                                    std::string_view meeting_id);

  // The run's success: status 'completed', result {"markdown": markdown} as compact
  // JSON, updated_at and end_time now, the count and the time (seconds) stored, error
  // and backup cleared. True when the row was written; false when the meeting has no
  // run row (a meeting deleted while its run went on).
  static std::expected<bool, DatabaseError> mark_completed(const SqlitePool& pool, std::string_view meeting_id,
                                                           std::string_view markdown, std::int64_t chunk_count,
                                                           double processing_time);

  // The run's failure: status 'failed', error `message`, updated_at and end_time now,
  // result put back from a kept backup (else unchanged), backup cleared. True when the
  // row was written; false when the meeting has no run row.
  static std::expected<bool, DatabaseError> mark_failed(const SqlitePool& pool, std::string_view meeting_id,
                                                        std::string_view message);

  // Marks the meeting's run 'cancelled' with the error 'Generation was cancelled by
  // user', puts a kept backup back as the result (else the result stays), clears the
  // backup and its time, and sets updated_at and end_time to now. One statement;
  // succeeds also when the meeting has no run.
  static std::expected<void, DatabaseError> cancel_and_restore_backup(const SqlitePool& pool,
                                                                      std::string_view meeting_id);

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
