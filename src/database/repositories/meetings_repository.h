// Reads and renames meetings. Meeting identifiers are bound exactly as given; the blank
// test ("meeting_id cannot be empty") uses a trimmed copy. Logs under
// "app_lib::database::repositories::meeting".
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

struct MeetingsRepository {
  // The meeting with every transcript line in storage (insertion) order, read in one
  // read transaction. A missing meeting is the not-found error.
  static std::expected<MeetingDetails, DatabaseError> get_meeting(const SqlitePool& pool, std::string_view meeting_id);

  // The meeting row, or nothing when no meeting has the id.
  static std::expected<std::optional<MeetingModel>, DatabaseError> get_meeting_by_id(const SqlitePool& pool,
                                                                                     std::string_view meeting_id);

  // Sets the title (any text) and updated_at (now, plain form). True when a meeting was
  // changed, false when none has the id (nothing is written then).
  static std::expected<bool, DatabaseError> update_meeting_title(const SqlitePool& pool, std::string_view meeting_id,
                                                                 std::string_view new_title);
};

}  // namespace velmora::database
