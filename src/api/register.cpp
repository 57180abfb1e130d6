#include "api/register.h"

#include "api/meeting_editing.h"
#include "api/meeting_reading.h"
#include "api/save_transcript.h"
#include "api/transcript_config.h"

namespace velmora::api {

void register_commands(commands::CommandTable& table, CommandPlatform platform) {
  using namespace commands;
  using database::AppState;
  using State = std::shared_ptr<AppState>;
  if (!platform.folder_opener) platform.folder_opener = platform::system_folder_opener();

  table.task(
      "api_save_transcript",
      [](const State& state, const std::string& title, const TranscriptSegmentList& transcripts,
         const std::optional<std::string>& folder_path) {
        return api_save_transcript(*state, title, transcripts, folder_path);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingTitle"),
      arg<TranscriptSegmentList>("transcripts"), optional_arg<std::string>("folderPath"));

  // Reading.
  table.task("api_get_meetings", [](const State& state) { return api_get_meetings(*state); },
             state<AppState>("state", "AppState"));
  table.task(
      "api_get_meeting",
      [](const std::string& meeting_id, const State& state) { return api_get_meeting(*state, meeting_id); },
      arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
  table.task(
      "api_get_meeting_metadata",
      [](const std::string& meeting_id, const State& state) { return api_get_meeting_metadata(*state, meeting_id); },
      arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
  table.task(
      "api_get_meeting_transcripts",
      [](const std::string& meeting_id, std::int64_t limit, std::int64_t offset, const State& state) {
        return api_get_meeting_transcripts(*state, meeting_id, limit, offset);
      },
      arg<std::string>("meetingId"), arg<std::int64_t>("limit"), arg<std::int64_t>("offset"),
      state<AppState>("state", "AppState"));
  table.task(
      "api_get_meeting_audio_path",
      [](const std::string& meeting_id, const State& state) { return api_get_meeting_audio_path(*state, meeting_id); },
      arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
  table.task(
      "open_meeting_folder",
      [opener = platform.folder_opener](const State& state, const std::string& meeting_id) {
        return open_meeting_folder(*state, meeting_id, *opener);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"));

  // Editing, deletion and search.
  table.task(
      "api_save_meeting_title",
      [](const State& state, const std::string& meeting_id, const std::string& title) {
        return api_save_meeting_title(*state, meeting_id, title);
      },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"), arg<std::string>("title"));
  table.task(
      "api_delete_meeting",
      [](const State& state, const std::string& meeting_id) { return api_delete_meeting(*state, meeting_id); },
      state<AppState>("state", "AppState"), arg<std::string>("meetingId"));
  table.task(
      "api_search_transcripts",
      [](const State& state, const std::string& query) { return api_search_transcripts(*state, query); },
      state<AppState>("state", "AppState"), arg<std::string>("query"));

  // Transcription settings.
  table.task(
      "api_get_transcript_config",
      [](core::AppHandle& app, const State& state) { return api_get_transcript_config(app, *state); }, app_handle(),
      state<AppState>("state", "AppState"));
  table.task(
      "api_save_transcript_config",
      [](const State& state, const std::string& provider, const std::string& model) {
        return api_save_transcript_config(*state, provider, model);
      },
      state<AppState>("state", "AppState"), arg<std::string>("provider"), arg<std::string>("model"));
}

}  // namespace velmora::api
