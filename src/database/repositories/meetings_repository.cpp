#include "database/repositories/meetings_repository.h"

#include "core/unicode.h"

namespace velmora::database {
namespace {

bool is_blank(std::string_view text) { return core::trim_unicode_white_space(text).empty(); }

constexpr std::string_view kSelectMeeting =
    "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?";

std::expected<void, DatabaseError> check_id(std::string_view meeting_id) {
  if (is_blank(meeting_id)) return std::unexpected(DatabaseError::invalid_data("meeting_id cannot be empty"));
  return {};
}

}  // namespace

std::expected<MeetingDetails, DatabaseError> MeetingsRepository::get_meeting(const SqlitePool& pool,
                                                                             std::string_view meeting_id) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  // Read-only: a deferred transaction, so both reads see one state.
  auto tx = pool.begin(TransactionMode::Deferred);
  if (!tx) return std::unexpected(tx.error());
  auto row = (*tx)->fetch_optional(kSelectMeeting, meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return std::unexpected(DatabaseError::row_not_found());
  }
  auto meeting = MeetingModel::from_row(**row);
  if (!meeting) return std::unexpected(meeting.error());
  auto rows = (*tx)->fetch_all("SELECT * FROM transcripts WHERE meeting_id = ?", meeting_id);
  if (!rows) return std::unexpected(rows.error());
  MeetingDetails details;
  details.transcripts.reserve(rows->size());
  for (const auto& r : *rows) {
    auto t = Transcript::from_row(r);
    if (!t) return std::unexpected(t.error());
    details.transcripts.push_back(TranscriptSegment::from_transcript(*t));
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  details.id = std::move(meeting->id);
  details.title = std::move(meeting->title);
  details.created_at = format_offset_form(meeting->created_at);
  details.updated_at = format_offset_form(meeting->updated_at);
  return details;
}

std::expected<std::optional<MeetingModel>, DatabaseError> MeetingsRepository::get_meeting_by_id(
    const SqlitePool& pool, std::string_view meeting_id) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  auto row = pool.fetch_optional(kSelectMeeting, meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MeetingModel>{};
  auto meeting = MeetingModel::from_row(**row);
  if (!meeting) return std::unexpected(meeting.error());
  return std::optional<MeetingModel>(std::move(*meeting));
}

std::expected<bool, DatabaseError> MeetingsRepository::update_meeting_title(const SqlitePool& pool,
                                                                           std::string_view meeting_id,
                                                                           std::string_view new_title) {
  if (auto ok = check_id(meeting_id); !ok) return std::unexpected(ok.error());
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error());
  auto changed = (*tx)->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", new_title,
                                format_plain_form(now_utc()), meeting_id);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return false;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

}  // namespace velmora::database
