/*
 * Saves a meeting with its transcript lines and searches stored lines by text. save_transcript
 * owns the transaction and leaves the steps to save_in, which either reuses the meeting already
 * linked to the recording folder or creates one, and passes the lines to insert_segment on the
 * same transaction. Nothing is kept until the commit at the end, so an error on the way leaves no
 * half-saved meeting. The search needs no such transaction: it runs one joined query and builds a
 * hit from each row.
 */
#include "database/repositories/transcripts_repository.h"

#include "core/log.h"
#include "core/random.h"
#include "core/unicode.h"
#include "database/repositories/match_context.h"
#include "database/row_decode.h"

namespace velmora::database {
namespace {

constexpr const char* kTranscriptsRepositoryTarget = "app_lib::database::repositories::transcript";

// The LEFT JOIN keeps meetings without lines, and COUNT(t.id) skips the NULL of an unmatched row,
// so such a meeting counts 0 and not 1. With counts of 0, 12 and 12 for one folder, the earlier
// created of the two with 12 is picked.
constexpr std::string_view kFolderMeetingSql =
    "SELECT m.id, COUNT(t.id) AS transcript_count\n"
    "                 FROM meetings m\n"
    "                 LEFT JOIN transcripts t ON t.meeting_id = m.id\n"
    "                 WHERE m.folder_path = ?\n"
    "                 GROUP BY m.id\n"
    "                 ORDER BY transcript_count DESC, m.created_at ASC\n"
    "                 LIMIT 1";

constexpr std::string_view kSearchSql =
    "SELECT m.id, m.title, t.transcript, t.timestamp\n"
    "             FROM meetings m\n"
    "             JOIN transcripts t ON m.id = t.meeting_id\n"
    "             WHERE LOWER(t.transcript) LIKE ?";

struct FolderMeeting {
  std::string id;
  std::int64_t transcript_count = 0;
};

std::expected<std::optional<FolderMeeting>, DatabaseError> find_folder_meeting(Transaction& tx,
                                                                              const std::string& folder_path) {
  auto row = tx->fetch_optional(kFolderMeetingSql, folder_path);
  if (!row) return std::unexpected(row.error());
  // The outer layer of the result is a failed statement, the inner one a folder that no meeting
  // has. The second is a normal answer, which sends the caller on to create a meeting.
  if (!*row) return std::optional<FolderMeeting>{};
  auto id = decode_text(**row, "id");
  if (!id) return std::unexpected(id.error());
  auto count = decode_i64(**row, "transcript_count");
  if (!count) return std::unexpected(count.error());
  return std::optional<FolderMeeting>(FolderMeeting{std::move(*id), *count});
}

// The steps inside the transaction; the meeting id on success. Errors leave the
// rollback to the caller (the transaction rolls back when it goes away).
std::expected<std::string, DatabaseError> save_in(Transaction& tx, std::string_view title,
                                                  std::span<const TranscriptSegment> segments,
                                                  const std::optional<std::string>& folder_path) {
  // Taken once for the whole save, so that created_at and updated_at of a new meeting are equal.
  const std::string now = format_offset_form(now_utc());

  // The trimmed text only decides whether the path is blank. The lookup and the new row both use
  // the path untrimmed, so a later save with the same path finds the meeting again.
  if (folder_path && !core::trim_unicode_white_space(*folder_path).empty()) {
    auto found = find_folder_meeting(tx, *folder_path);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      VL_INFO(kTranscriptsRepositoryTarget, "Reusing existing meeting {} for recording folder {}", (*found)->id, *folder_path);
      // Lines are never added to a meeting that has some; with no lines to add, the
      // meeting stays as it is.
      if ((*found)->transcript_count > 0 || segments.empty()) return std::move((*found)->id);
      // Reached only when the meeting has no lines and there are some to add: 0 stored and 5
      // passed fills it here, while 3 stored and 5 passed has already returned.
      auto updated = tx->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", title, now, (*found)->id);
      if (!updated) return std::unexpected(updated.error());
      if (auto inserted = TranscriptsRepository::insert_segment(tx, (*found)->id, segments); !inserted) {
        return std::unexpected(inserted.error());
      }
      return std::move((*found)->id);
    }
  }

  std::string meeting_id = "meeting-" + core::uuid_v4();
  auto created = tx->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, ?)",
                             meeting_id, title, now, now, folder_path);
  if (!created) {
    VL_ERROR(kTranscriptsRepositoryTarget, "Failed to create meeting '{}': {}", title, created.error().text());
    // When the rollback fails as well, its error is the one returned, and the insert's error is
    // found only in the log line above.
    if (auto rolled_back = tx.rollback(); !rolled_back) return std::unexpected(rolled_back.error());
    return std::unexpected(created.error());
  }
  VL_INFO(kTranscriptsRepositoryTarget, "Successfully created meeting with id: {}", meeting_id);
  if (auto inserted = TranscriptsRepository::insert_segment(tx, meeting_id, segments); !inserted) {
    return std::unexpected(inserted.error());
  }
  return meeting_id;
}

}  // namespace

std::expected<void, DatabaseError> TranscriptsRepository::insert_segment(Transaction& tx, std::string_view meeting_id,
                                                                        std::span<const TranscriptSegment> segments) {
  for (const auto& segment : segments) {
    auto inserted = tx->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        "transcript-" + core::uuid_v4(), meeting_id, segment.text, segment.timestamp, segment.audio_start_time,
        segment.audio_end_time, segment.duration);
    if (!inserted) {
      VL_ERROR(kTranscriptsRepositoryTarget, "Failed to save transcript segment for meeting {}: {}", meeting_id, inserted.error().text());
      return std::unexpected(inserted.error());
    }
  }
  // An empty span reaches this line too: a meeting without lines is a success with 0 segments.
  VL_INFO(kTranscriptsRepositoryTarget, "Successfully saved {} transcript segments for meeting {}", segments.size(), meeting_id);
  return {};
}

std::expected<std::string, DatabaseError> TranscriptsRepository::save_transcript(
    const SqlitePool& pool, std::string_view title, std::span<const TranscriptSegment> segments,
    const std::optional<std::string>& folder_path) {
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  auto meeting_id = save_in(*tx, title, segments, folder_path);
  if (!meeting_id) return meeting_id;  // `tx` rolls back as it goes away
  // The commit can fail as well, so the id is handed out only after it has succeeded.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return meeting_id;
}

std::expected<std::vector<TranscriptSearchHit>, DatabaseError> TranscriptsRepository::search_transcripts(
    const SqlitePool& pool, std::string_view query) {
  std::vector<TranscriptSearchHit> hits;
  if (core::trim_unicode_white_space(query).empty()) return hits;
  // The query "Budget" becomes "%budget%", which finds the word anywhere in a line. The pattern is
  // bound as a parameter, so a quote in it needs no escaping.
  const std::string pattern = "%" + core::to_lower_full(query) + "%";
  auto rows = pool.fetch_all(kSearchSql, pattern);
  if (!rows) return std::unexpected(rows.error());
  hits.reserve(rows->size());
  for (const auto& row : *rows) {
    // This is m.id, the meeting's id and not the line's. A meeting with three matching lines
    // therefore gives three hits with the same id.
    auto id = decode_text(row, "id");
    if (!id) return std::unexpected(id.error());
    auto title = decode_text(row, "title");
    if (!title) return std::unexpected(title.error());
    auto line = decode_text(row, "transcript");
    if (!line) return std::unexpected(line.error());
    auto timestamp = decode_text(row, "timestamp");
    if (!timestamp) return std::unexpected(timestamp.error());
    hits.push_back({std::move(*id), std::move(*title), match_context(*line, query), std::move(*timestamp)});
  }
  return hits;
}

}  // namespace velmora::database
