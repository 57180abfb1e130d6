// The summary-model settings and the provider keys: which provider and model write
// summaries, the transcription model kept in the same row, the Ollama address, and
// whether each provider has a stored key. Keys go in, never out: answers carry only
// presence flags, and every key text a command receives is wiped before it returns.
//
// Every function blocks on SQLite (call it off the short-task pool) and logs under
// "app_lib::api::api". Errors are the texts the page shows.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

struct ModelConfigResponse {
  std::string provider;
  std::string model;
  std::string whisperModel;
  bool hasApiKey = false;
  std::optional<std::string> ollamaEndpoint;

  bool operator==(const ModelConfigResponse&) const = default;
};
// {"provider", "model", "whisperModel", "hasApiKey", "ollamaEndpoint"} in this order.
void to_json(core::Json& json, const ModelConfigResponse& response);

struct ProviderKeyStatuses {
  bool claude = false;
  bool groq = false;
  bool openai = false;
  bool openrouter = false;

  bool operator==(const ProviderKeyStatuses&) const = default;
};
// {"claude", "groq", "openai", "openrouter"} in this order.
void to_json(core::Json& json, const ProviderKeyStatuses& statuses);

// `api_get_model_config`: the stored choice with whether its provider has a key;
// nothing when the settings row is missing. Errors: the database error's text, also
// for a stored provider that `has_api_key` does not know.
std::expected<std::optional<ModelConfigResponse>, std::string> api_get_model_config(const database::AppState& state);

// `api_save_model_config`. Whatever the provider, a non-blank `ollama_endpoint` must
// pass the outbound policy (private addresses allowed) and is stored in its normalised
// form, a blank or absent one as NULL. Then
// provider, model, whisperModel and address are stored; then a non-empty `api_key`
// (unless the provider is "custom-openai", whose key has its own command) is stored and
// the provider's model-list cache emptied; then `detach_builtin_engine` runs (when
// set). Answers {"status": "success", "message": "Model configuration saved
// successfully"}. Errors: the policy's message (nothing stored), the database error's
// text, the key's error text (provider, model and address stay stored). `api_key` is
// wiped on every path.
std::expected<core::Json, std::string> api_save_model_config(const database::AppState& state,
                                                             const std::string& provider, const std::string& model,
                                                             const std::string& whisper_model,
                                                             std::optional<std::string>& api_key,
                                                             const std::optional<std::string>& ollama_endpoint,
                                                             const std::function<void()>& detach_builtin_engine);

// `api_get_provider_key_statuses`: presence of the keys of "claude", "groq", "openai"
// and "openrouter", checked in this order; the first failure is the error.
std::expected<ProviderKeyStatuses, std::string> api_get_provider_key_statuses(const database::AppState& state);

// `api_delete_api_key`: removes the provider's stored key (the custom endpoint keeps
// everything else of its configuration), then empties the provider's model-list
// cache. Nothing stored is no error. Errors: "encountered unexpected or invalid data:
// Invalid provider: {}", the errors of reading the custom configuration, database
// errors.
std::expected<void, std::string> api_delete_api_key(const database::AppState& state, const std::string& provider);

}  // namespace velmora::api
