/*
 * Turns the page's transcript list into segments and stores them as a meeting, in two steps that
 * can each fail: first the whole list is read, then one repository call writes it. As reading
 * comes first, a list that cannot be read never reaches the database. The page gets the meeting id
 * on success, and otherwise a text that tells which step failed.
 */
#include "api/save_transcript.h"

#include "core/log.h"
#include "database/repositories/transcripts_repository.h"

namespace velmora::api {
namespace {
constexpr const char* kSaveTranscriptTarget = "app_lib::api::api";
}  // namespace

std::expected<core::Json, std::string> api_save_transcript(const database::AppState& state,
                                                           std::string_view meeting_title,
                                                           const TranscriptSegmentList& transcripts,
                                                           const std::optional<std::string>& folder_path) {
  // Logged before parsing, so the count is that of the raw elements; the folder appears only as
  // present or not.
  VL_INFO(kSaveTranscriptTarget, "api_save_transcript called for meeting: {}, transcripts: {}, folder configured: {}", meeting_title,
          transcripts.elements.size(), folder_path.has_value());
  auto segments = read_transcript_segments(transcripts);
  if (!segments) {
    VL_ERROR(kSaveTranscriptTarget, "Failed to parse transcript segments: {}", segments.error());
    return std::unexpected("Invalid transcript data format: " + segments.error() + ". Please check the data structure.");
  }
  VL_DEBUG(kSaveTranscriptTarget, "Parsed {} transcript segments", segments->size());
  auto meeting_id = database::TranscriptsRepository::save_transcript(state.pool(), meeting_title, *segments, folder_path);
  if (!meeting_id) {
    VL_ERROR(kSaveTranscriptTarget, "Error saving transcript for meeting '{}': {}", meeting_title, meeting_id.error().text());
    return std::unexpected("Failed to save transcript: " + meeting_id.error().text());
  }
  VL_INFO(kSaveTranscriptTarget, "Successfully saved transcript and created meeting with id: {}", *meeting_id);
  core::Json answer = core::Json::object();
  answer["status"] = "success";
  answer["message"] = "Transcript saved successfully";
  // The save takes a title and no id, so this answer is how the page learns which meeting holds
  // the lines.
  answer["meeting_id"] = *meeting_id;
  return answer;
}

}  // namespace velmora::api
