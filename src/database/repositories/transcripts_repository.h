// Stores transcript lines. Logs under "app_lib::database::repositories::transcript".
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

struct TranscriptsRepository {
  // Inserts one `transcripts` row per segment, in order, on the caller's open
  // transaction (which the caller commits or rolls back). Each row gets a new id
  // "transcript-<uuid>"; the segment's own id is not used. Stops at the first failing
  // insert and returns its error; the rows inserted before stay in the transaction.
  static std::expected<void, DatabaseError> insert_segment(Transaction& tx, std::string_view meeting_id,
                                                           std::span<const TranscriptSegment> segments);
};

}  // namespace velmora::database
