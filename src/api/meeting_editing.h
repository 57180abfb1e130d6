// The commands that rename, delete and search meetings. They touch no file (a deleted
// meeting's folder stays on disk). Blocking (SQLite); log under "app_lib::api::api".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

// Sets the title (any text, stored as given) and `updated_at`. Answers
// {"message": "Meeting title saved successfully"}. Errors: "No meeting found with id {id}";
// "Failed to update meeting: {database error}" (a blank id included).
std::expected<core::Json, std::string> api_save_meeting_title(const database::AppState& state,
                                                              std::string_view meeting_id, std::string_view title);

// Removes the meeting with its lines, summary run and chunked transcript. Answers
// {"status": "success", "message": "Meeting deleted successfully"}. Errors:
// "Meeting not found or could not be deleted: {id}"; "Failed to delete meeting: {database error}".
std::expected<core::Json, std::string> api_delete_meeting(const database::AppState& state, std::string_view meeting_id);

// One {"id", "title", "matchContext", "timestamp"} per matching line (see
// `TranscriptsRepository::search_transcripts`). Error:
// "Failed to search transcripts: {database error}".
std::expected<core::Json, std::string> api_search_transcripts(const database::AppState& state, std::string_view query);

}  // namespace velmora::api
