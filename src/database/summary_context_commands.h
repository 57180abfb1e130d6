// The two commands through which the front end keeps a meeting's summary inputs
// (attendees and free-text context) between visits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/app_state.h"

namespace velmora::database {

// Stores attendees and context (a stored template id is always kept). Answers null, also
// when no meeting has the id (nothing is stored then). Error:
// "Failed to save summary context: {database error}".
std::expected<core::Json, std::string> api_save_summary_context(const AppState& state, std::string_view meeting_id,
                                                                std::string_view attendees,
                                                                std::string_view extra_context);

// {"attendees": text, "extraContext": text, "templateId": text or null}; a meeting
// without stored inputs answers "", "" and null. Error:
// "Failed to load summary context: {database error}".
std::expected<core::Json, std::string> api_get_summary_context(const AppState& state, std::string_view meeting_id);

}  // namespace velmora::database
