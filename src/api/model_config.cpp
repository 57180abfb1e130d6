/*
 * Reads and writes the summary model settings and the provider keys through SettingsRepository and
 * shapes the answers as JSON. A save runs in a fixed order: the Ollama address is checked, the
 * settings row is written, then the key, and last the hook that detaches the built-in engine runs.
 * A step that fails ends the save there, with the earlier writes left in place. Storing or
 * deleting a key also empties that provider's cached model list.
 */
#include "api/model_config.h"

#include "core/log.h"
#include "core/unicode.h"
#include "database/repositories/settings_repository.h"
#include "network/model_list_cache.h"
#include "network/policy.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::api {
namespace {

constexpr const char* kModelConfigTarget = "app_lib::api::api";

using database::SettingsRepository;


// For log lines only. An absent text gives None without quotes, which keeps it apart from an empty
// one, shown as Some(""). The text goes in unescaped.
std::string describe(const std::optional<std::string>& text) { return text ? "Some(\"" + *text + "\")" : "None"; }

// The Ollama address to store, whatever the provider (it is used whenever Ollama is
// chosen later), or the policy's refusal. A blank or absent one stores none.
std::expected<std::optional<std::string>, std::string> endpoint_to_store(const std::optional<std::string>& endpoint) {
  // Tested before the policy runs, so an address field holding only spaces clears the stored
  // address instead of being refused.
  if (!endpoint || core::is_blank(*endpoint)) return std::optional<std::string>{};
  auto url = network::validate_base_endpoint(core::trim_unicode_white_space(*endpoint), /*allow_private=*/true);
  if (!url) return std::unexpected(network::network_error_message(url.error()));
  // The parsed form is stored, not the typed text, so later readers get the address as the policy
  // accepted it.
  return std::optional<std::string>(url->href());
}

}  // namespace

void to_json(core::Json& json, const ModelConfigResponse& response) {
  json = core::Json::object();
  json["provider"] = response.provider;
  json["model"] = response.model;
  json["whisperModel"] = response.whisperModel;
  json["hasApiKey"] = response.hasApiKey;
  // An absent address is written as JSON null, so the key is present in every answer.
  json["ollamaEndpoint"] = response.ollamaEndpoint ? core::Json(*response.ollamaEndpoint) : core::Json();
}

void to_json(core::Json& json, const ProviderKeyStatuses& statuses) {
  json = core::Json::object();
  json["claude"] = statuses.claude;
  json["groq"] = statuses.groq;
  json["openai"] = statuses.openai;
  json["openrouter"] = statuses.openrouter;
}

std::expected<std::optional<ModelConfigResponse>, std::string> api_get_model_config(const database::AppState& state) {
  VL_INFO(kModelConfigTarget, "api_get_model_config called (native)");
  auto setting = SettingsRepository::get_settings(state.pool());
  if (!setting) {
    VL_ERROR(kModelConfigTarget, "❌ Failed to get model config from database: {}", setting.error().text());
    return std::unexpected(setting.error().text());
  }
  // Two layers to unwrap: the outer one holds a database failure, handled above, the inner one a
  // missing row. A missing row is a normal answer, hence a warning and an empty optional.
  if (!*setting) {
    VL_WARN(kModelConfigTarget,
            "⚠️ No model config found in database - database may be empty or settings table not initialized");
    return std::optional<ModelConfigResponse>{};
  }
  const auto& row = **setting;
  VL_INFO(kModelConfigTarget, "✅ Found model config in database: provider={}, model={}, whisperModel={}, ollamaEndpoint={}",
          row.provider, row.model, row.whisperModel, describe(row.ollamaEndpoint));
  // The key is looked up by provider, so the row has to be read first. When this second read
  // fails, the settings already read are dropped, since an answer with hasApiKey false would claim
  // that no key is stored.
  auto has_key = SettingsRepository::has_api_key(state.pool(), row.provider);
  if (!has_key) {
    VL_ERROR(kModelConfigTarget, "Failed to get credential status for provider {}: {}", row.provider, has_key.error().text());
    return std::unexpected(has_key.error().text());
  }
  VL_INFO(kModelConfigTarget, "Successfully retrieved model config and credential status.");
  return std::optional<ModelConfigResponse>(
      ModelConfigResponse{row.provider, row.model, row.whisperModel, *has_key, row.ollamaEndpoint});
}

std::expected<core::Json, std::string> api_save_model_config(const database::AppState& state,
                                                             const std::string& provider, const std::string& model,
                                                             const std::string& whisper_model,
                                                             std::optional<std::string>& api_key,
                                                             const std::optional<std::string>& ollama_endpoint,
                                                             const std::function<void()>& detach_builtin_engine) {
  // Stands before the first return, so its destructor also covers a refused address and a failed
  // write. The caller cannot use the key after this call.
  platform::ZeroOnExit wipe_key(api_key);
  VL_INFO(kModelConfigTarget,
          "💾 api_save_model_config called (native): provider='{}', model='{}', whisperModel='{}', custom endpoint "
          "configured={}",
          provider, model, whisper_model, ollama_endpoint && !core::is_blank(*ollama_endpoint));

  auto endpoint = endpoint_to_store(ollama_endpoint);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));

  auto saved = SettingsRepository::save_model_config(state.pool(), provider, model, whisper_model, *endpoint);
  if (!saved) {
    VL_ERROR(kModelConfigTarget, "❌ Failed to save model config to database: {}", saved.error().text());
    return std::unexpected(saved.error().text());
  }

  // An absent or empty key leaves the stored one alone, which lets the page change the model
  // without sending the key again.
  if (api_key && !api_key->empty() && provider != "custom-openai") {
    VL_INFO(kModelConfigTarget, "🔑 API key provided, saving...");
    auto key_saved = SettingsRepository::save_api_key(state.pool(), provider, *api_key);
    if (!key_saved) {
      VL_ERROR(kModelConfigTarget, "❌ Failed to save API key: {}", key_saved.error().text());
      return std::unexpected(key_saved.error().text());
    }
    // Done after the key is stored, so that a list fetched with the earlier key is not served for
    // the new one.
    network::clear_provider_model_cache(provider);
  }

  // A running built-in engine finishes its work and stops, so that the next summary
  // starts from the settings now stored.
  if (detach_builtin_engine) detach_builtin_engine();

  VL_INFO(kModelConfigTarget, "✅ Successfully saved model configuration to database");
  return core::Json{{"status", "success"}, {"message", "Model configuration saved successfully"}};
}

std::expected<ProviderKeyStatuses, std::string> api_get_provider_key_statuses(const database::AppState& state) {
  ProviderKeyStatuses statuses;
  // Each name is paired with the address of its flag, so one loop body fills the whole struct. A
  // failure at "openai" returns the error and drops the flags already found for "claude" and
  // "groq".
  for (auto [provider, flag] : {std::pair{"claude", &statuses.claude}, std::pair{"groq", &statuses.groq},
                                std::pair{"openai", &statuses.openai}, std::pair{"openrouter", &statuses.openrouter}}) {
    auto has_key = SettingsRepository::has_api_key(state.pool(), provider);
    if (!has_key) return std::unexpected(has_key.error().text());
    *flag = *has_key;
  }
  return statuses;
}

std::expected<void, std::string> api_delete_api_key(const database::AppState& state, const std::string& provider) {
  VL_INFO(kModelConfigTarget, "log_api_delete_api_key called (native) for provider '{}'", provider);
  auto deleted = SettingsRepository::delete_api_key(state.pool(), provider);
  if (!deleted) {
    VL_ERROR(kModelConfigTarget, "Failed to delete API key for provider '{}': {}", provider, deleted.error().text());
    return std::unexpected(deleted.error().text());
  }
  // Reached only when the deletion succeeded; after a failure the cached list stays as it was.
  network::clear_provider_model_cache(provider);
  VL_INFO(kModelConfigTarget, "Successfully deleted API key for provider '{}'.", provider);
  return {};
}

}  // namespace velmora::api
