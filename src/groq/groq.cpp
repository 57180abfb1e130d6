/*
 * Describes Groq to the shared hosted-list routine as one table of settings, passes that routine
 * the stored key, and offers the result as a command. The fetching and filtering are left to the
 * routine.
 */
#include "groq/groq.h"

#include <memory>
#include <utility>

#include "database/repositories/settings_repository.h"

namespace velmora::groq {
namespace {

core::Json fallback_models() {
  return core::Json::array({{{"id", "llama-3.3-70b-versatile"}, {"owned_by", nullptr}}});
}

}  // namespace

// Built on the first call and then shared: the local static is initialised once even with several
// threads calling, and the returned reference stays valid between calls.
const network::HostedModelService& groq_model_service() {
  static const network::HostedModelService service{
      .provider = network::HostedProvider::Groq,
      .word = "Groq",
      .log_target = "app_lib::groq::groq",
      .path = "/openai/v1/models",
      .auth = network::ModelListAuth::Bearer,
      .members = {{"id"}, {"object", true, false, false}, {"owned_by", false, true, true}},
      .prefixes = {},
      .excluded = {"whisper", "embed", "guard", "tool-use"},
      .cache = &network::GROQ_MODELS_CACHE,
      .fallback = fallback_models(),
  };
  return service;
}

std::expected<core::Json, std::string> get_groq_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options) {
  auto key = database::SettingsRepository::get_api_key(state.pool(), "groq");
  // A failed key read does not end the call here. Its text travels in place of the key, and
  // list_hosted_models decides what comes of it.
  network::StoredApiKey stored = key ? network::StoredApiKey(std::move(*key)) : std::unexpected(key.error().text());
  return network::list_hosted_models(groq_model_service(), std::move(stored), options);
}

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  table.task(
      "get_groq_models",
      [](const std::shared_ptr<database::AppState>& state) { return get_groq_models(*state); },
      state<database::AppState>("state", "AppState"));
}

}  // namespace velmora::groq
