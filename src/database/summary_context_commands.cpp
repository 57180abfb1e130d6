/*
 * Thin adapters between the commands and SummaryContextRepository: each passes its arguments to
 * the repository with the state's pool, prefixes a database error with what was attempted, and
 * turns success into JSON.
 */
#include "database/summary_context_commands.h"

#include "database/repositories/summary_repository.h"

namespace velmora::database {

std::expected<core::Json, std::string> api_save_summary_context(const AppState& state, std::string_view meeting_id,
                                                                std::string_view attendees,
                                                                std::string_view extra_context) {
  // The trailing nullopt stands for the template id, which this command does not receive.
  auto r = SummaryContextRepository::upsert(state.pool(), meeting_id, attendees, extra_context, std::nullopt);
  if (!r) return std::unexpected("Failed to save summary context: " + r.error().text());
  return core::Json(nullptr);
}

std::expected<core::Json, std::string> api_get_summary_context(const AppState& state, std::string_view meeting_id) {
  auto r = SummaryContextRepository::get(state.pool(), meeting_id);
  if (!r) return std::unexpected("Failed to load summary context: " + r.error().text());
  // Without a stored row, a default-constructed context is serialised, so the answer keeps the
  // same shape.
  return r->value_or(SummaryContext{}).to_json();
}

}  // namespace velmora::database
