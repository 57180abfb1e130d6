#include "database/repositories/transcripts_repository.h"

#include "core/log.h"
#include "core/random.h"

namespace velmora::database {

std::expected<void, DatabaseError> TranscriptsRepository::insert_segment(Transaction& tx, std::string_view meeting_id,
                                                                        std::span<const TranscriptSegment> segments) {
  constexpr const char* kTarget = "app_lib::database::repositories::transcript";
  for (const auto& segment : segments) {
    auto inserted = tx->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        "transcript-" + core::uuid_v4(), meeting_id, segment.text, segment.timestamp, segment.audio_start_time,
        segment.audio_end_time, segment.duration);
    if (!inserted) {
      VL_ERROR(kTarget, "Failed to save transcript segment for meeting {}: {}", meeting_id, inserted.error().text());
      return std::unexpected(inserted.error());
    }
  }
  VL_INFO(kTarget, "Successfully saved {} transcript segments for meeting {}", segments.size(), meeting_id);
  return {};
}

}  // namespace velmora::database
