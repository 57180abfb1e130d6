/*
 * Writes the input row of a meeting's summary run with one upsert, so a repeated save replaces the
 * earlier row instead of failing on the duplicate meeting id. A single statement does the work,
 * without a transaction opened here, and a database error goes back to the caller unchanged.
 */
#include "database/repositories/transcript_chunk_repository.h"

#include "database/timestamp.h"

namespace velmora::database {

std::expected<void, DatabaseError> TranscriptChunkRepository::save_transcript_data(
    const SqlitePool& pool, std::string_view meeting_id, std::string_view text, std::string_view model,
    std::string_view model_name, std::int32_t chunk_size, std::int32_t overlap) {
  // "excluded" holds the values this INSERT tried to write, so created_at moves forward to the
  // latest save.
  auto r = pool.execute(R"sql(
            INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, chunk_size, overlap, created_at)
            VALUES (?, ?, ?, ?, ?, ?, ?)
            ON CONFLICT(meeting_id) DO UPDATE SET
                transcript_text = excluded.transcript_text,
                model = excluded.model,
                model_name = excluded.model_name,
                chunk_size = excluded.chunk_size,
                overlap = excluded.overlap,
                created_at = excluded.created_at
            )sql",
                        meeting_id, text, model, model_name, static_cast<std::int64_t>(chunk_size),
                        static_cast<std::int64_t>(overlap), format_offset_form(now_utc()));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace velmora::database
