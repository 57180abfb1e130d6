// The input row of a summary run (`transcript_chunks`): the transcript as sent with the
// provider and model chosen for it. At most one row per meeting; the meeting must
// exist (foreign key). Blocks on SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "database/database_error.h"
#include "database/pool.h"

namespace velmora::database {

struct TranscriptChunkRepository {
  // Inserts the meeting's input row, or replaces every column of it but meeting_name;
  // created_at is now (offset form). Sizes are stored as given, zero and negative
  // ones included.
  static std::expected<void, DatabaseError> save_transcript_data(const SqlitePool& pool, std::string_view meeting_id,
                                                                 std::string_view text, std::string_view model,
                                                                 std::string_view model_name, std::int32_t chunk_size,
                                                                 std::int32_t overlap);
};

}  // namespace velmora::database
