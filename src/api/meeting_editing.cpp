/*
 * Wraps three repository calls as commands that answer JSON or a finished error message. The outer
 * result of each call carries a database failure; for renaming and deleting, an inner boolean then
 * says whether the meeting was found. The functions share nothing but the database pool reached
 * through `state` and need no particular order of calls.
 */
#include "api/meeting_editing.h"

#include "core/log.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"

namespace velmora::api {
namespace {
constexpr const char* kMeetingEditingTarget = "app_lib::api::api";
}  // namespace

std::expected<core::Json, std::string> api_save_meeting_title(const database::AppState& state,
                                                              std::string_view meeting_id, std::string_view title) {
  VL_INFO(kMeetingEditingTarget, "api_save_meeting_title called for meeting_id: {}", meeting_id);
  auto changed = database::MeetingsRepository::update_meeting_title(state.pool(), meeting_id, title);
  if (!changed) {
    VL_ERROR(kMeetingEditingTarget, "Failed to update meeting {}", changed.error().text());
    return std::unexpected("Failed to update meeting: " + changed.error().text());
  }
  // The check above asks whether the statement ran, this one whether it matched a meeting. Without
  // it, an unknown id would be answered as a successful rename.
  if (!*changed) {
    VL_ERROR(kMeetingEditingTarget, "No meeting found with id {}", meeting_id);
    return std::unexpected("No meeting found with id " + std::string(meeting_id));
  }
  VL_INFO(kMeetingEditingTarget, "Successfully saved meeting title");
  return core::Json{{"message", "Meeting title saved successfully"}};
}

std::expected<core::Json, std::string> api_delete_meeting(const database::AppState& state, std::string_view meeting_id) {
  VL_INFO(kMeetingEditingTarget, "api_delete_meeting called for meeting_id(native): {}", meeting_id);
  auto deleted = database::MeetingsRepository::delete_meeting(state.pool(), meeting_id);
  if (!deleted) {
    VL_ERROR(kMeetingEditingTarget, "Error deleting meeting {}: {}", meeting_id, deleted.error().text());
    return std::unexpected("Failed to delete meeting: " + deleted.error().text());
  }
  // A second delete of the same id ends here with an error answer, so callers that retry must
  // expect this message after a delete that already worked.
  if (!*deleted) {
    VL_WARN(kMeetingEditingTarget, "Meeting not found or already deleted: {}", meeting_id);
    return std::unexpected("Meeting not found or could not be deleted: " + std::string(meeting_id));
  }
  VL_INFO(kMeetingEditingTarget, "Successfully deleted meeting {}", meeting_id);
  core::Json answer = core::Json::object();
  answer["status"] = "success";
  answer["message"] = "Meeting deleted successfully";
  return answer;
}

std::expected<core::Json, std::string> api_search_transcripts(const database::AppState& state, std::string_view query) {
  VL_INFO(kMeetingEditingTarget, "api_search_transcripts called (native)");
  auto hits = database::TranscriptsRepository::search_transcripts(state.pool(), query);
  if (!hits) {
    VL_ERROR(kMeetingEditingTarget, "Error searching transcripts for query '{}': {}", query, hits.error().text());
    return std::unexpected("Failed to search transcripts: " + hits.error().text());
  }
  VL_INFO(kMeetingEditingTarget, "Search completed successfully with {} results.", hits->size());
  // Created as an array up front, so a search without hits answers [] and not null.
  core::Json results = core::Json::array();
  for (auto& hit : *hits) {
    core::Json entry = core::Json::object();
    // This is the meeting's id, not the line's: a meeting with three matching lines yields three
    // entries with the same `id`. The strings are moved out of `hits`, which must not be read
    // after the loop.
    entry["id"] = std::move(hit.meeting_id);
    entry["title"] = std::move(hit.title);
    entry["matchContext"] = std::move(hit.match_context);
    entry["timestamp"] = std::move(hit.timestamp);
    results.push_back(std::move(entry));
  }
  return results;
}

}  // namespace velmora::api
