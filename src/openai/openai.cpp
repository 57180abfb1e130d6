/*
 * Describes one provider's model list as constant data and pairs it with the key stored for it;
 * network::list_hosted_models does the rest. The registered command calls get_openai_models, which
 * looks up the key, passes it on with the description, and returns that routine's answer
 * unchanged.
 */
#include "openai/openai.h"

#include <memory>
#include <utility>

#include "database/repositories/settings_repository.h"

namespace velmora::openai {
namespace {

core::Json fallback_models() {
  static constexpr const char* kIds[] = {
      "gpt-5",           "gpt-5-mini",           "gpt-4o",
      "gpt-4.1",         "gpt-4-turbo",          "gpt-3.5-turbo",
      "gpt-4o-2024-11-20", "gpt-4o-2024-08-06",  "gpt-4o-mini-2024-07-18",
      "gpt-4.1-2025-04-14", "gpt-4.1-nano-2025-04-14", "gpt-4.1-mini-2025-04-14",
      "o4-mini-2025-04-16", "o3-2025-04-16",     "o3-mini-2025-01-31",
      "o1-2024-12-17",   "o1-mini-2024-09-12",   "gpt-4-turbo-2024-04-09",
      "gpt-4-0125-Preview", "gpt-4-vision-preview", "gpt-4-1106-Preview",
      "gpt-3.5-turbo-0125", "gpt-3.5-turbo-1106"};
  core::Json models = core::Json::array();
  for (const char* id : kIds) models.push_back(core::Json{{"id", id}});
  return models;
}

}  // namespace

const network::HostedModelService& openai_model_service() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid and the fallback array is made once; concurrent first calls wait for that one
  // initialisation.
  static const network::HostedModelService service{
      .provider = network::HostedProvider::OpenAI,
      .word = "OpenAI",
      .log_target = "app_lib::openai::openai",
      .path = "/v1/models",
      .auth = network::ModelListAuth::Bearer,
      .members = {{"id"}, {"object", true, false, false}, {"owned_by", true, false, false}},
      .prefixes = {"gpt-", "o1-", "o3-", "o4-", "chatgpt-"},
      .excluded = {"embedding", "tts", "whisper", "dall-e", "babbage", "davinci", "instruct", "realtime", "audio"},
      .cache = &network::OPENAI_MODELS_CACHE,
      .fallback = fallback_models(),
  };
  return service;
}

std::expected<core::Json, std::string> get_openai_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options) {
  auto key = database::SettingsRepository::get_api_key(state.pool(), "openai");
  // A failed key lookup does not end the call: its text travels inside StoredApiKey, leaving
  // list_hosted_models to decide what follows.
  network::StoredApiKey stored = key ? network::StoredApiKey(std::move(*key)) : std::unexpected(key.error().text());
  return network::list_hosted_models(openai_model_service(), std::move(stored), options);
}

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  // The lambda leaves `options` out, so the command runs with default options.
  table.task(
      "get_openai_models",
      [](const std::shared_ptr<database::AppState>& state) { return get_openai_models(*state); },
      state<database::AppState>("state", "AppState"));
}

}  // namespace velmora::openai
