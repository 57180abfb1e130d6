// The commands that read stored meetings: the list, one meeting with its lines, the
// bare record, a page of lines, the audio file's path, and showing the meeting's folder.
// None writes. All are blocking (SQLite, file system) and log under "app_lib::api::api".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/app_state.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::api {

// [{"id", "title", "created_at"}...], newest first. Error: the database error's text.
std::expected<core::Json, std::string> api_get_meetings(const database::AppState& state);

// {"id", "title", "created_at", "updated_at", "transcripts": [TranscriptSegment...]}.
// Error: "Failed to retrieve meeting: {database error}" (a missing meeting and a blank
// id included).
std::expected<core::Json, std::string> api_get_meeting(const database::AppState& state, std::string_view meeting_id);

// {"id", "title", "created_at", "updated_at", "folder_path" (left out when NULL)}.
// Errors: "Meeting not found: {id}"; "Failed to retrieve meeting metadata: {database error}".
std::expected<core::Json, std::string> api_get_meeting_metadata(const database::AppState& state,
                                                                std::string_view meeting_id);

// {"transcripts": [...], "total_count", "has_more": offset + lines returned < total}.
// An unknown meeting gives an empty page. Errors: "Failed to retrieve transcripts:
// {database error}"; a negative `limit` or `offset` is refused before the database is
// read, "Failed to retrieve transcripts: limit cannot be negative (got -1)".
std::expected<core::Json, std::string> api_get_meeting_transcripts(const database::AppState& state,
                                                                   std::string_view meeting_id, std::int64_t limit,
                                                                   std::int64_t offset);

// The meeting folder's audio file as text (invalid UTF-8 replaced by U+FFFD), or
// nothing when the meeting, its folder or an audio file is missing. Error:
// "Failed to retrieve meeting: {database error}". Logs nothing.
std::expected<std::optional<std::string>, std::string> api_get_meeting_audio_path(const database::AppState& state,
                                                                                  std::string_view meeting_id);

// Asks `opener` to show the meeting's folder (its absolute path) and returns without
// waiting. Errors: "Database error: {}", "Meeting not found",
// "Recording folder path not available for this meeting",
// "Recording folder not found: {path}" (also when the path is not a directory),
// "Failed to open folder: {opener's text}".
std::expected<void, std::string> open_meeting_folder(const database::AppState& state, std::string_view meeting_id,
                                                     platform::FolderOpener& opener);

}  // namespace velmora::api
