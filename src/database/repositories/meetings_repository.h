// Reads and renames meetings. Meeting identifiers are bound exactly as given; the blank
// test ("meeting_id cannot be empty") uses a trimmed copy. Logs under
// "app_lib::database::repositories::meeting".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

// One page of a meeting's transcript lines and the number of lines it has in all.
struct TranscriptsPage {
  std::int64_t total = 0;
  std::vector<Transcript> rows;
};

struct MeetingTitleAndCreated {
  std::string title;
  std::string created_at;
};

struct MeetingsRepository {
  // Every meeting, newest `created_at` text first (ties in the database's order).
  static std::expected<std::vector<MeetingModel>, DatabaseError> get_meetings(const SqlitePool& pool);

  // The meeting with every transcript line in storage (insertion) order, read in one
  // read transaction. A missing meeting is the not-found error.
  static std::expected<MeetingDetails, DatabaseError> get_meeting(const SqlitePool& pool, std::string_view meeting_id);

  // The meeting row, or nothing when no meeting has the id.
  static std::expected<std::optional<MeetingModel>, DatabaseError> get_meeting_by_id(const SqlitePool& pool,
                                                                                     std::string_view meeting_id);

  // As `get_meeting_by_id`, without the blank-identifier check: a blank id is looked up
  // like any other.
  static std::expected<std::optional<MeetingModel>, DatabaseError> find_meeting_row(const SqlitePool& pool,
                                                                                    std::string_view meeting_id);

  // Whether a meeting is stored with `folder_path` as its folder (the text compared as
  // stored).
  static std::expected<bool, DatabaseError> has_meeting_in_folder(const SqlitePool& pool, std::string_view folder_path);

  // The title and the created_at text exactly as stored (no time-stamp parsing), or
  // nothing when no meeting has the id.
  static std::expected<std::optional<MeetingTitleAndCreated>, DatabaseError> get_title_and_created_at(
      const SqlitePool& pool, std::string_view meeting_id);

  // The line count of the meeting, then up to `limit` lines from `offset` on, ordered by
  // `audio_start_time` (lines without one first). SQLite's rules: a negative limit
  // means no limit, a negative offset counts as zero. Two statements, no transaction; an
  // unknown meeting gives an empty page.
  static std::expected<TranscriptsPage, DatabaseError> get_transcripts_page(const SqlitePool& pool,
                                                                            std::string_view meeting_id,
                                                                            std::int64_t limit, std::int64_t offset);

  // Sets the title (any text) and updated_at (now, plain form). True when a meeting was
  // changed, false when none has the id (nothing is written then).
  static std::expected<bool, DatabaseError> update_meeting_title(const SqlitePool& pool, std::string_view meeting_id,
                                                                 std::string_view new_title);

  // Removes the meeting's `transcript_chunks`, `summary_processes` and `transcripts`
  // rows and then the meeting (cascades take the rest) in one write transaction. True
  // when the meeting was removed, false when none has the id (nothing changes). Files
  // are not touched.
  static std::expected<bool, DatabaseError> delete_meeting(const SqlitePool& pool, std::string_view meeting_id);
};

}  // namespace velmora::database
