// Stores, saves and searches transcript lines. Logs under
// "app_lib::database::repositories::transcript".
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

// One transcript line that a search matched.
struct TranscriptSearchHit {
  std::string meeting_id;
  std::string title;
  std::string match_context;  // see match_context.h
  std::string timestamp;      // the line's own display time

  bool operator==(const TranscriptSearchHit&) const = default;
};

struct TranscriptsRepository {
  // Inserts one `transcripts` row per segment, in order, on the caller's open
  // transaction (which the caller commits or rolls back). Each row gets a new id
  // "transcript-<uuid>"; the segment's own id is not used. Stops at the first failing
  // insert and returns its error; the rows inserted before stay in the transaction.
  static std::expected<void, DatabaseError> insert_segment(Transaction& tx, std::string_view meeting_id,
                                                           std::span<const TranscriptSegment> segments);

  // Stores a recorded meeting with its lines in one write transaction and returns the
  // meeting's id. With a folder path that is not blank (Unicode white space), the
  // folder's meeting is looked up by the exact path (most lines first, then the
  // earliest `created_at` text): one that has lines, or any when `segments` is empty,
  // is returned unchanged; one without lines gets the new title, `updated_at` and the
  // lines. Otherwise a new "meeting-<uuid>" meeting is made with the title, now (offset
  // form) as both time stamps and the folder path as given (NULL when absent). Any
  // failure rolls everything back and is returned.
  static std::expected<std::string, DatabaseError> save_transcript(const SqlitePool& pool, std::string_view title,
                                                                   std::span<const TranscriptSegment> segments,
                                                                   const std::optional<std::string>& folder_path);

  // The lines whose lower-cased text (SQLite: ASCII letters only) is LIKE '%' + the
  // query lower-cased by full Unicode rules + '%'; the query is neither trimmed nor
  // escaped, so % and _ keep their wildcard meaning. Rows in the database's order. A
  // blank query (Unicode white space) answers an empty list without a statement.
  static std::expected<std::vector<TranscriptSearchHit>, DatabaseError> search_transcripts(const SqlitePool& pool,
                                                                                           std::string_view query);
};

}  // namespace velmora::database
