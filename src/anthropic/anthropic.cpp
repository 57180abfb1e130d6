/*
 * Describes Anthropic's model list as data for the shared hosted-list routine and offers the list
 * as a command. The command's callback gets the app state, reads the stored key from the settings
 * database and passes it on together with the service table. The request, the filtering and the
 * choice of the fallback are left to that routine, so a change to the table changes what the
 * command answers.
 */
#include "anthropic/anthropic.h"

#include <memory>
#include <utility>

#include "database/repositories/settings_repository.h"

namespace velmora::anthropic {
namespace {

// Each pair becomes one record with the fields "id" and "display_name", in the order of the table.
core::Json fallback_models() {
  static constexpr std::pair<const char*, const char*> kModels[] = {
      {"claude-sonnet-4-5-20250929", "Claude 4.5 Sonnet"},
      {"claude-haiku-4-5-20251001", "Claude 4.5 Haiku"},
      {"claude-opus-4-1-20250805", "Claude 4.1 Opus"},
      {"claude-sonnet-4-20250514", "Claude 4 Sonnet"},
  };
  core::Json models = core::Json::array();
  for (const auto& [id, name] : kModels) models.push_back(core::Json{{"id", id}, {"display_name", name}});
  return models;
}

}  // namespace

// Built once, on the first call, and shared by later callers. The fallback list is therefore also
// built only once, and `cache` points to an object that lives outside this table.
const network::HostedModelService& anthropic_model_service() {
  static const network::HostedModelService service{
      .provider = network::HostedProvider::Claude,
      .word = "Anthropic",
      .log_target = "app_lib::anthropic::anthropic",
      .path = "/v1/models",
      .auth = network::ModelListAuth::Anthropic,
      .members = {{"id"}, {"display_name", false, true, true}, {"created_at", false, true, false}},
      .prefixes = {"claude-"},
      .excluded = {},
      .cache = &network::ANTHROPIC_MODELS_CACHE,
      .fallback = fallback_models(),
  };
  return service;
}

std::expected<core::Json, std::string> get_anthropic_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options) {
  // A failed read does not end the call. Its error text takes the place of the key, and the list
  // routine receives either one and decides what to answer.
  auto key = database::SettingsRepository::get_api_key(state.pool(), "claude");
  network::StoredApiKey stored = key ? network::StoredApiKey(std::move(*key)) : std::unexpected(key.error().text());
  return network::list_hosted_models(anthropic_model_service(), std::move(stored), options);
}

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  // The command passes only the state, so it runs with the default list options.
  table.task(
      "get_anthropic_models",
      [](const std::shared_ptr<database::AppState>& state) { return get_anthropic_models(*state); },
      state<database::AppState>("state", "AppState"));
}

}  // namespace velmora::anthropic
