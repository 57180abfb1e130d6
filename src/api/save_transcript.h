// `api_save_transcript`: stores a finished recording as a meeting with its lines.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/transcript_segment_reader.h"
#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

// Reads every line, then saves them with `TranscriptsRepository::save_transcript`.
// Answers {"status": "success", "message": "Transcript saved successfully",
// "meeting_id": id of the new or reused meeting}. Errors:
// "Invalid transcript data format: {reader's text}. Please check the data structure."
// (nothing written) and "Failed to save transcript: {database error}" (rolled back).
// Blocking (SQLite). Log target "app_lib::api::api".
std::expected<core::Json, std::string> api_save_transcript(const database::AppState& state,
                                                           std::string_view meeting_title,
                                                           const TranscriptSegmentList& transcripts,
                                                           const std::optional<std::string>& folder_path);

}  // namespace velmora::api
