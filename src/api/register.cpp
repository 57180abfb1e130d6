/*
 * Puts the meeting and settings commands into a command table, each as a task under the name the
 * page calls. An entry joins that name, a lambda that forwards to the function doing the work, and
 * descriptors that say where the lambda's parameters come from. Missing platform openers are
 * filled in first, then two helpers add the entries, and their lambdas copy what they need from
 * the platform struct. The application state is not captured but handed in with the calls that ask
 * for it.
 */
#include "api/register.h"

#include "api/custom_openai_commands.h"
#include "api/external_url.h"
#include "api/meeting_editing.h"
#include "api/meeting_reading.h"
#include "api/model_config.h"
#include "api/save_transcript.h"
#include "api/transcript_config.h"

namespace velmora::api {
namespace {

using database::AppState;
using State = std::shared_ptr<AppState>;

// Needs platform.folder_opener to be set, because the folder command dereferences its copy without
// a test.
void register_meeting_commands(commands::CommandTable& table, const CommandPlatform& platform) {
  using namespace commands;

  // The descriptors stand in the order of the lambda's parameters, so "meetingTitle" feeds title,
  // and a new parameter needs its descriptor at the same position. The quoted names are the
  // page's: renaming a C++ parameter does not affect the page, renaming a descriptor does. An
  // omitted "folderPath" reaches the lambda as an empty optional.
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
  // Here the state follows the page argument, in the lambda and in the descriptors alike; changing
  // the order on one side alone would pair the id with the state.
  table.task(
      "api_get_meeting",
      [](const std::string& meeting_id, const State& state) { return api_get_meeting(*state, meeting_id); },
      arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
  table.task(
      "api_get_meeting_metadata",
      [](const std::string& meeting_id, const State& state) { return api_get_meeting_metadata(*state, meeting_id); },
      arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
  // Both numbers are signed, so a negative one can get through to api_get_meeting_transcripts,
  // which refuses it with its own message. With 120 lines stored, limit 50 and offset 100 return
  // 20 lines, and has_more is false because 100 + 20 is not below 120.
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
  // The lambda owns a share of the opener, which keeps it alive after the platform struct of
  // register_commands is gone.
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
  // Both page arguments are plain strings, so swapping their descriptors would still compile and
  // would store the model as the provider.
  table.task(
      "api_save_transcript_config",
      [](const State& state, const std::string& provider, const std::string& model) {
        return api_save_transcript_config(*state, provider, model);
      },
      state<AppState>("state", "AppState"), arg<std::string>("provider"), arg<std::string>("model"));
}

void register_settings_commands(commands::CommandTable& table, const CommandPlatform& platform) {
  using namespace commands;

  // Summary model and provider keys.
  table.task("api_get_model_config", [](const State& state) { return api_get_model_config(*state); },
             state<AppState>("state", "AppState"));
  // The key arrives as an rvalue reference and is passed on by name, which makes it an lvalue that
  // api_save_model_config can bind to and wipe in place. A copy made on the way would escape that
  // wipe. An empty detach is passed on as it is, since the callee tests it before calling.
  table.task(
      "api_save_model_config",
      [detach = platform.detach_builtin_engine](const State& state, const std::string& provider,
                                                const std::string& model, const std::string& whisper_model,
                                                std::optional<std::string>&& api_key,
                                                const std::optional<std::string>& ollama_endpoint) {
        return api_save_model_config(*state, provider, model, whisper_model, api_key, ollama_endpoint, detach);
      },
      state<AppState>("state", "AppState"), arg<std::string>("provider"), arg<std::string>("model"),
      arg<std::string>("whisperModel"), optional_arg<std::string>("apiKey"), optional_arg<std::string>("ollamaEndpoint"));
  table.task("api_get_provider_key_statuses",
             [](const State& state) { return api_get_provider_key_statuses(*state); },
             state<AppState>("state", "AppState"));
  table.task(
      "api_delete_api_key",
      [](const State& state, const std::string& provider) { return api_delete_api_key(*state, provider); },
      state<AppState>("state", "AppState"), arg<std::string>("provider"));

  // The custom OpenAI-compatible endpoint.
  table.task("api_get_custom_openai_config",
             [](const State& state) { return api_get_custom_openai_config(*state); },
             state<AppState>("state", "AppState"));
  // The key is handed down by reference here too. The three numbers are optional, so an omitted
  // "temperature" arrives as an empty optional and not as 0, which is a value of its own.
  table.task(
      "api_save_custom_openai_config",
      [](const State& state, const std::string& endpoint, std::optional<std::string>&& api_key,
         const std::string& model, std::optional<std::int32_t> max_tokens, std::optional<float> temperature,
         std::optional<float> top_p) {
        return api_save_custom_openai_config(*state, endpoint, api_key, model, max_tokens, temperature, top_p);
      },
      state<AppState>("state", "AppState"), arg<std::string>("endpoint"), optional_arg<std::string>("apiKey"),
      arg<std::string>("model"), optional_arg<std::int32_t>("maxTokens"), optional_arg<float>("temperature"),
      optional_arg<float>("topP"));
  table.task(
      "api_test_custom_openai_connection",
      [](const State& state, const std::string& endpoint, std::optional<std::string>&& api_key,
         const std::string& model) { return api_test_custom_openai_connection(*state, endpoint, api_key, model); },
      state<AppState>("state", "AppState"), arg<std::string>("endpoint"), optional_arg<std::string>("apiKey"),
      arg<std::string>("model"));

  // The local back end and external links.
  table.task(
      "debug_backend_connection",
      [base = platform.local_backend_base](core::AppHandle& app) { return debug_backend_connection(app, base); },
      app_handle());
  table.task(
      "test_backend_connection",
      [base = platform.local_backend_base](core::AppHandle& app) { return test_backend_connection(app, base); },
      app_handle());
  // Dereferences the opener untested, relying on the default that register_commands sets.
  table.task(
      "open_external_url",
      [opener = platform.url_opener](const std::string& url) { return open_external_url(url, *opener); },
      arg<std::string>("url"));
}

}  // namespace

// The platform struct comes in by value, so the defaults go into a local copy and the caller's
// struct stays as it was.
void register_commands(commands::CommandTable& table, CommandPlatform platform) {
  // Both defaults must be in place before the helpers run, since their lambdas copy the pointers
  // at that moment and a later assignment would not reach them.
  if (!platform.folder_opener) platform.folder_opener = platform::system_folder_opener();
  if (!platform.url_opener) platform.url_opener = platform::system_url_opener();
  register_meeting_commands(table, platform);
  register_settings_commands(table, platform);
}

}  // namespace velmora::api
