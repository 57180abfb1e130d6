// Summary runs and the per-meeting summary context. Logs under
// "app_lib::database::repositories::summary".
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

struct SummaryRepository {
  // Marks the meeting's run 'cancelled' with the error 'Generation was cancelled by
  // user', puts a kept backup back as the result (else the result stays), clears the
  // backup and its time, and sets updated_at and end_time to now. One statement;
  // succeeds also when the meeting has no run.
  static std::expected<void, DatabaseError> cancel_and_restore_backup(const SqlitePool& pool,
                                                                      std::string_view meeting_id);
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
