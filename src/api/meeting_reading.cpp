/*
 * Answers read requests about meetings: the list, one meeting in full or as metadata, a page of
 * transcript lines, the audio file's path, and opening the recording folder. Repository results
 * are turned into JSON here, and database failures into message texts. The last two commands go on
 * from the row's stored folder path to the disk and treat absence differently: the audio lookup
 * answers with nothing, while the folder command reports an error. No state is kept between calls.
 */
#include "api/meeting_reading.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "audio/saving/meeting_audio_file.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/repositories/meetings_repository.h"

namespace velmora::api {
namespace {

constexpr const char* kMeetingReadingTarget = "app_lib::api::api";

// A path as answer text: sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace

std::expected<core::Json, std::string> api_get_meetings(const database::AppState& state) {
  VL_INFO(kMeetingReadingTarget, "api_get_meetings called (native)");
  auto meetings = database::MeetingsRepository::get_meetings(state.pool());
  if (!meetings) {
    VL_ERROR(kMeetingReadingTarget, "Error getting meetings: {}", meetings.error().text());
    // The database text goes out bare here, while the other commands in this file put a prefix in
    // front of it.
    return std::unexpected(meetings.error().text());
  }
  VL_INFO(kMeetingReadingTarget, "Successfully got {} meetings", meetings->size());
  core::Json list = core::Json::array();
  for (const auto& meeting : *meetings) {
    core::Json entry = core::Json::object();
    entry["id"] = meeting.id;
    entry["title"] = meeting.title;
    entry["created_at"] = database::format_offset_form(meeting.created_at);
    list.push_back(std::move(entry));
  }
  return list;
}

std::expected<core::Json, std::string> api_get_meeting(const database::AppState& state, std::string_view meeting_id) {
  VL_INFO(kMeetingReadingTarget, "api_get_meeting called(native) for meeting_id: {}", meeting_id);
  auto details = database::MeetingsRepository::get_meeting(state.pool(), meeting_id);
  // The repository hands back the details themselves, not an optional, so there is no separate
  // not-found branch: whatever keeps it from producing a meeting arrives as error text.
  if (!details) {
    VL_ERROR(kMeetingReadingTarget, "Error retrieving meeting {}: {}", meeting_id, details.error().text());
    return std::unexpected("Failed to retrieve meeting: " + details.error().text());
  }
  VL_INFO(kMeetingReadingTarget, "Successfully retrieved meeting {}", meeting_id);
  return details->to_json();
}

std::expected<core::Json, std::string> api_get_meeting_metadata(const database::AppState& state,
                                                                std::string_view meeting_id) {
  VL_INFO(kMeetingReadingTarget, "api_get_meeting_metadata called for meeting_id: {}", meeting_id);
  auto meeting = database::MeetingsRepository::get_meeting_by_id(state.pool(), meeting_id);
  if (!meeting) {
    VL_ERROR(kMeetingReadingTarget, "Error retrieving meeting metadata {}: {}", meeting_id, meeting.error().text());
    return std::unexpected("Failed to retrieve meeting metadata: " + meeting.error().text());
  }
  // The outer result covers the query, the inner optional the row. Both checks must pass before
  // the double dereference below.
  if (!*meeting) {
    VL_WARN(kMeetingReadingTarget, "Meeting not found: {}", meeting_id);
    return std::unexpected("Meeting not found: " + std::string(meeting_id));
  }
  VL_INFO(kMeetingReadingTarget, "Successfully retrieved meeting metadata {}", meeting_id);
  const auto& m = **meeting;
  core::Json answer = core::Json::object();
  answer["id"] = m.id;
  answer["title"] = m.title;
  answer["created_at"] = database::format_offset_form(m.created_at);
  answer["updated_at"] = database::format_offset_form(m.updated_at);
  // Without a stored folder the key is left out altogether, so readers must test for its presence,
  // not for null.
  if (m.folder_path) answer["folder_path"] = *m.folder_path;
  return answer;
}

std::expected<core::Json, std::string> api_get_meeting_transcripts(const database::AppState& state,
                                                                   std::string_view meeting_id, std::int64_t limit,
                                                                   std::int64_t offset) {
  VL_INFO(kMeetingReadingTarget, "api_get_meeting_transcripts called for meeting_id: {}, limit: {}, offset: {}", meeting_id, limit,
          offset);
  // The database reads a negative limit as "no limit" and a negative offset as 0; the
  // page's `has_more` would then never turn false for a caller that pages by it.
  for (const auto& [name, value] : {std::pair{"limit", limit}, std::pair{"offset", offset}}) {
    // Zero is accepted for both. `limit` is checked first, so a limit of -1 with an offset of -5
    // reports "limit cannot be negative (got -1)".
    if (value >= 0) continue;
    const std::string why = fmt::format("{} cannot be negative (got {})", name, value);
    VL_ERROR(kMeetingReadingTarget, "Error retrieving transcripts for meeting {}: {}", meeting_id, why);
    return std::unexpected("Failed to retrieve transcripts: " + why);
  }
  auto page = database::MeetingsRepository::get_transcripts_page(state.pool(), meeting_id, limit, offset);
  if (!page) {
    VL_ERROR(kMeetingReadingTarget, "Error retrieving transcripts for meeting {}: {}", meeting_id, page.error().text());
    return std::unexpected("Failed to retrieve transcripts: " + page.error().text());
  }
  // Made signed to match `offset`: the unsigned size would turn the comparison below into an
  // unsigned one.
  const auto returned = static_cast<std::int64_t>(page->rows.size());
  // offset + returned < total, as a difference: an offset near the 64-bit limit cannot overflow.
  const bool has_more = offset < page->total - returned;
  VL_INFO(kMeetingReadingTarget, "Successfully retrieved {} transcripts for meeting {} (total: {})", returned, meeting_id,
          page->total);
  core::Json lines = core::Json::array();
  for (const auto& row : page->rows) lines.push_back(database::TranscriptSegment::from_transcript(row).to_json());
  core::Json answer = core::Json::object();
  answer["transcripts"] = std::move(lines);
  answer["total_count"] = page->total;
  answer["has_more"] = has_more;
  return answer;
}

std::expected<std::optional<std::string>, std::string> api_get_meeting_audio_path(const database::AppState& state,
                                                                                  std::string_view meeting_id) {
  auto meeting = database::MeetingsRepository::get_meeting_by_id(state.pool(), meeting_id);
  if (!meeting) return std::unexpected("Failed to retrieve meeting: " + meeting.error().text());
  // An unknown meeting, a meeting without a folder and, below, a folder without an audio file all
  // give the same empty answer. Only a failed query is an error, so callers cannot tell the three
  // apart.
  if (!*meeting || !(*meeting)->folder_path) return std::optional<std::string>();
  auto file = audio::find_meeting_audio_file(*(*meeting)->folder_path);
  if (!file) return std::optional<std::string>();
  // A path that is not valid UTF-8 comes out altered and then no longer names the file on disk.
  return std::optional<std::string>(path_text(*file));
}

std::expected<void, std::string> open_meeting_folder(const database::AppState& state, std::string_view meeting_id,
                                                     platform::FolderOpener& opener) {
  VL_INFO(kMeetingReadingTarget, "open_meeting_folder called for meeting_id: {}", meeting_id);
  auto meeting = database::MeetingsRepository::find_meeting_row(state.pool(), meeting_id);
  if (!meeting) return std::unexpected("Database error: " + meeting.error().text());
  if (!*meeting) {
    VL_WARN(kMeetingReadingTarget, "Meeting not found: {}", meeting_id);
    return std::unexpected("Meeting not found");
  }
  if (!(*meeting)->folder_path) {
    VL_WARN(kMeetingReadingTarget, "Meeting {} has no folder_path set", meeting_id);
    return std::unexpected("Recording folder path not available for this meeting");
  }
  const std::string& folder = *(*meeting)->folder_path;
  VL_INFO(kMeetingReadingTarget, "Opening meeting folder: {}", folder);
  std::error_code ec;
  // Passing `ec` makes an inaccessible path count as false instead of throwing. A path that names
  // a regular file is refused here as well.
  if (!std::filesystem::is_directory(folder, ec)) {
    VL_WARN(kMeetingReadingTarget, "Folder path does not exist: {}", folder);
    return std::unexpected("Recording folder not found: " + folder);
  }
  // A relative stored path is resolved against the process's current directory: "rec/a" under
  // "/home" becomes "/home/rec/a".
  auto absolute = std::filesystem::absolute(folder, ec);
  // On failure `absolute` returns an empty path, so the stored text is used instead.
  if (ec) absolute = folder;
  if (auto opened = opener.open_folder(absolute); !opened) return std::unexpected("Failed to open folder: " + opened.error());
  VL_INFO(kMeetingReadingTarget, "Successfully opened folder: {}", folder);
  return {};
}

}  // namespace velmora::api
