#include "database/repositories/summary_repository.h"

#include "core/log.h"

namespace velmora::database {

std::expected<void, DatabaseError> SummaryRepository::cancel_and_restore_backup(const SqlitePool& pool,
                                                                               std::string_view meeting_id) {
  std::string now = format_offset_form(now_utc());
  auto r = pool.execute(R"sql(
            UPDATE summary_processes
            SET status = 'cancelled',
                updated_at = ?,
                end_time = ?,
                error = 'Generation was cancelled by user',
                result = COALESCE(result_backup, result),
                result_backup = NULL,
                result_backup_timestamp = NULL
            WHERE meeting_id = ?
            )sql",
                        now, now, meeting_id);
  if (!r) return std::unexpected(r.error());
  VL_INFO("app_lib::database::repositories::summary",
          "Marked summary process as cancelled and restored backup for meeting_id: {}", meeting_id);
  return {};
}

std::expected<bool, DatabaseError> SummaryContextRepository::upsert(const SqlitePool& pool,
                                                                    std::string_view meeting_id,
                                                                    std::string_view attendees,
                                                                    std::string_view extra_context,
                                                                    const std::optional<std::string>& template_id) {
  std::string now = format_offset_form(now_utc());
  auto changed = pool.execute(R"sql(
            INSERT INTO meeting_summary_context (meeting_id, attendees, extra_context, template_id, updated_at)
            SELECT ?, ?, ?, ?, ?
            WHERE EXISTS (SELECT 1 FROM meetings WHERE id = ?)
            ON CONFLICT(meeting_id) DO UPDATE SET
                attendees = excluded.attendees,
                extra_context = excluded.extra_context,
                template_id = COALESCE(excluded.template_id, meeting_summary_context.template_id),
                updated_at = excluded.updated_at
            )sql",
                              meeting_id, attendees, extra_context, template_id, now, meeting_id);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

std::expected<std::optional<SummaryContext>, DatabaseError> SummaryContextRepository::get(const SqlitePool& pool,
                                                                                         std::string_view meeting_id) {
  auto row = pool.fetch_optional(
      "SELECT attendees, extra_context, template_id FROM meeting_summary_context WHERE meeting_id = ?", meeting_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SummaryContext>{};
  auto context = SummaryContext::from_row(**row);
  if (!context) return std::unexpected(context.error());
  return std::optional<SummaryContext>(std::move(*context));
}

}  // namespace velmora::database
