/*
 * Answers the two transcription settings commands by passing them to the database layer and
 * wrapping the outcome as JSON. Reading goes through database::get_transcript_config, which takes
 * the app handle too, while saving writes directly through SettingsRepository.
 */
#include "api/transcript_config.h"

#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "database/transcript_config.h"

namespace velmora::api {
namespace {

constexpr const char* kTranscriptConfigTarget = "app_lib::api::api";

}  // namespace

std::expected<core::Json, std::string> api_get_transcript_config(const core::AppHandle& app,
                                                                 const database::AppState& state) {
  auto config = database::get_transcript_config(app, state);
  // The error here is already a text and is moved out unchanged, unlike the repository error in
  // the save below, which has to be turned into one with text().
  if (!config) return std::unexpected(std::move(config.error()));
  return to_json(*config);
}

std::expected<core::Json, std::string> api_save_transcript_config(const database::AppState& state,
                                                                  std::string_view provider, std::string_view model) {
  VL_INFO(kTranscriptConfigTarget, "api_save_transcript_config called (native) for provider '{}'", provider);
  // Declared inside the if, saved stays in scope for the body, where its error is logged and
  // returned.
  if (auto saved = database::SettingsRepository::save_transcript_config(state.pool(), provider, model); !saved) {
    VL_ERROR(kTranscriptConfigTarget, "Failed to save transcript config: {}", saved.error().text());
    return std::unexpected(saved.error().text());
  }
  VL_INFO(kTranscriptConfigTarget, "Successfully saved transcript configuration.");
  core::Json answer = core::Json::object();
  answer["status"] = "success";
  answer["message"] = "Transcript configuration saved successfully";
  return answer;
}

}  // namespace velmora::api
