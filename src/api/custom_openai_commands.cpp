/*
 * Reads, saves and tests the settings of a custom OpenAI-compatible endpoint. Saving and testing
 * both validate the endpoint first and then choose a key: a typed one wins, and the stored one is
 * used only while the endpoint keeps the stored endpoint's origin. The settings row in the
 * database is the state they share; the test reads it but does not write it. Keys are wiped from
 * memory when the scope that holds them ends, and the page is told only whether a key exists.
 */
#include "api/custom_openai_commands.h"

#include <utility>

#include "core/log.h"
#include "core/unicode.h"
#include "core/url.h"
#include "database/custom_openai_config.h"
#include "database/repositories/settings_repository.h"
#include "network/policy.h"
#include "network/secure_http.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::api {

using database::CustomOpenAIConfig;

namespace {

constexpr const char* kCustomOpenaiCommandsTarget = "app_lib::api::api";

using database::SettingsRepository;


// An absent value becomes JSON null, so the field is still present in the answer.
core::Json optional_f32(const std::optional<float>& value) { return value ? core::json_f32(*value) : core::Json(); }

// Whether two endpoint addresses share scheme, host and port; an address that does not
// parse shares nothing.
bool custom_endpoint_same_origin(const core::Url& endpoint, std::string_view stored_endpoint) {
  // An origin without a real host is written as "null". Two such addresses would compare equal as
  // text, so that value is ruled out before the comparison.
  auto stored = core::parse_url(stored_endpoint);
  return stored && stored->origin() != "null" && stored->origin() == endpoint.origin();
}

// The key to store: the one typed when it is not blank, else the stored one while the
// endpoint stays on the stored endpoint's origin (absent when none is stored, or when
// the endpoint moves to another origin: a key is never carried to another host).
std::expected<std::optional<std::string>, std::string> key_to_store(const database::AppState& state,
                                                                    const std::optional<std::string>& typed,
                                                                    const core::Url& endpoint) {
  // A typed key is returned as it was typed, surrounding white space included. A null or blank one
  // means that the user left the field alone, and the stored key is considered instead.
  if (typed && !core::is_blank(*typed)) return typed;
  auto stored = SettingsRepository::get_custom_openai_config(state.pool());
  // A failed read ends the save. Going on without a key would overwrite a stored one that merely
  // could not be read.
  if (!stored) return std::unexpected(std::string("Failed to load the existing custom provider configuration"));
  if (!*stored) return std::optional<std::string>{};
  if (!custom_endpoint_same_origin(endpoint, (*stored)->endpoint)) {
    platform::secure_zero((*stored)->apiKey);
    if ((*stored)->apiKey) VL_INFO(kCustomOpenaiCommandsTarget, "The endpoint moved to another host; the stored API key is not kept");
    return std::optional<std::string>{};
  }
  // The key moves to the caller, who is then responsible for wiping it.
  return std::move((*stored)->apiKey);
}

// The key the test sends: the one given when it is not blank, else the stored one when
// the tested endpoint is on the stored endpoint's origin, else none.
std::expected<std::optional<std::string>, std::string> key_to_send(const database::AppState& state,
                                                                   const std::optional<std::string>& given,
                                                                   const core::Url& endpoint) {
  // The same choice as for saving, so a test uses the key that a save of the same input would
  // keep.
  if (given && !core::is_blank(*given)) return given;
  auto stored = SettingsRepository::get_custom_openai_config(state.pool());
  if (!stored) return std::unexpected(std::string("Could not access the stored custom provider credential"));
  if (!*stored) return std::optional<std::string>{};
  // Without this check, testing a new address would send the stored key to a different server.
  if (!custom_endpoint_same_origin(endpoint, (*stored)->endpoint)) {
    platform::secure_zero((*stored)->apiKey);
    return std::optional<std::string>{};
  }
  return std::move((*stored)->apiKey);
}

// Timeouts and failed connections get a fixed text that tells the user what to check; other
// failures carry the transport's own detail.
std::string transport_failure_message(const network::NetworkPolicyError& error) {
  switch (error.transport) {
    case network::TransportFailure::Timeout:
      return "Connection timed out. Please check the endpoint URL.";
    case network::TransportFailure::Connect:
      return "Could not connect to endpoint. Please verify the URL is correct and the server is running.";
    default:
      return "Connection failed: " + error.detail;
  }
}

// The smallest useful chat request: one short user message, with the answer limited to 5 tokens to
// keep the test quick and cheap.
std::string test_request_body(const std::string& model) {
  core::Json body = core::Json::object();
  body["model"] = model;
  body["messages"] = core::Json::array({core::Json{{"role", "user"}, {"content", "Hi"}}});
  body["max_tokens"] = 5;
  return core::dump_json(body);
}

// Whether the answer's first choice carries a message with text content.
bool looks_like_chat_completion(const core::Json& answer) {
  // Every level is checked for its type before it is entered, because the answer comes from an
  // arbitrary server. An empty "choices" array has to be refused before front(), which needs at
  // least one element.
  if (!answer.is_object()) return false;
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return false;
  const core::Json& first = choices->front();
  if (!first.is_object()) return false;
  auto message = first.find("message");
  // A missing "message" is passed on as a null pointer, which the callee answers with false.
  return message_has_text_content(message == first.end() ? nullptr : &*message);
}

}  // namespace

// All six fields are written each time, and an unset number appears as null. The key itself has no
// field here, only the flag.
void to_json(core::Json& json, const CustomOpenAIConfigResponse& response) {
  json = core::Json::object();
  json["endpoint"] = response.endpoint;
  json["hasApiKey"] = response.hasApiKey;
  json["model"] = response.model;
  json["maxTokens"] = response.maxTokens ? core::Json(*response.maxTokens) : core::Json();
  json["temperature"] = optional_f32(response.temperature);
  json["topP"] = optional_f32(response.topP);
}

// There are three outcomes: an error when the read fails, an empty optional when nothing is saved,
// and otherwise the settings without the key.
std::expected<std::optional<CustomOpenAIConfigResponse>, std::string> api_get_custom_openai_config(
    const database::AppState& state) {
  VL_INFO(kCustomOpenaiCommandsTarget, "api_get_custom_openai_config called");
  auto config = SettingsRepository::get_custom_openai_config(state.pool());
  if (!config) {
    VL_ERROR(kCustomOpenaiCommandsTarget, "❌ Failed to get custom OpenAI config: {}", config.error().text());
    return std::unexpected("Failed to get custom OpenAI configuration: " + config.error().text());
  }
  if (!*config) {
    VL_INFO(kCustomOpenaiCommandsTarget, "No custom OpenAI config found");
    return std::optional<CustomOpenAIConfigResponse>{};
  }
  CustomOpenAIConfig& stored = **config;
  // The guard refers to the key inside `config`. It is declared later and so runs first on return,
  // while that string still exists.
  platform::ZeroOnExit wipe_key(stored.apiKey);
  VL_INFO(kCustomOpenaiCommandsTarget, "✅ Found custom OpenAI config: endpoint='{}', model='{}'", stored.endpoint, stored.model);
  // A stored key of white space only counts as no key, which matches how a typed blank key is
  // treated.
  bool has_key = stored.apiKey && !core::is_blank(*stored.apiKey);
  return std::optional<CustomOpenAIConfigResponse>(CustomOpenAIConfigResponse{
      stored.endpoint, has_key, stored.model, stored.maxTokens, stored.temperature, stored.topP});
}

// All input checks come before the first database access, so refused input leaves the stored
// settings unchanged. `api_key` is a non-const reference because the guard wipes the caller's own
// string, on the error returns too.
std::expected<core::Json, std::string> api_save_custom_openai_config(
    const database::AppState& state, const std::string& endpoint, std::optional<std::string>& api_key,
    const std::string& model, std::optional<std::int32_t> max_tokens, std::optional<float> temperature,
    std::optional<float> top_p) {
  platform::ZeroOnExit wipe_typed(api_key);
  VL_INFO(kCustomOpenaiCommandsTarget, "api_save_custom_openai_config called for model='{}'", model);
  if (core::is_blank(endpoint)) return std::unexpected(std::string("Endpoint URL is required"));
  if (core::is_blank(model)) return std::unexpected(std::string("Model name is required"));
  auto url = network::validate_base_endpoint(endpoint, /*allow_private=*/false);
  if (!url) return std::unexpected(network::network_error_message(url.error()));
  // Both bounds are allowed: 0.0 and 2.0 pass, 2.1 is refused. An unset value skips the check and
  // is stored as unset; the same holds for the two checks below.
  if (temperature && (*temperature < 0.0f || *temperature > 2.0f)) {
    return std::unexpected(std::string("Temperature must be between 0.0 and 2.0"));
  }
  if (top_p && (*top_p < 0.0f || *top_p > 1.0f)) {
    return std::unexpected(std::string("Top P must be between 0.0 and 1.0"));
  }
  if (max_tokens && *max_tokens < 1) return std::unexpected(std::string("Max tokens must be at least 1"));

  // This must run before the save, since it compares the new endpoint with the stored one, which
  // the save replaces.
  auto key = key_to_store(state, api_key, *url);
  if (!key) return std::unexpected(std::move(key.error()));
  // The endpoint is stored in its parsed form, not as typed, and the model name loses its
  // surrounding white space.
  CustomOpenAIConfig config{url->href(), std::move(*key), std::string(core::trim_unicode_white_space(model)),
                            max_tokens, temperature, top_p};
  // The key has moved into `config`, so this second guard covers it on both the failing and the
  // successful return.
  platform::ZeroOnExit wipe_chosen(config.apiKey);

  auto saved = SettingsRepository::save_custom_openai_config(state.pool(), config);
  if (!saved) {
    VL_ERROR(kCustomOpenaiCommandsTarget, "❌ Failed to save custom OpenAI config: {}", saved.error().text());
    return std::unexpected("Failed to save custom OpenAI configuration: " + saved.error().text());
  }
  VL_INFO(kCustomOpenaiCommandsTarget, "✅ Successfully saved custom OpenAI config for endpoint: {}", config.endpoint);
  return core::Json{{"status", "success"}, {"message", "Custom OpenAI configuration saved successfully"}};
}

// Only the presence of a field counts, not its value: a message with "content" set to null passes,
// and so does one that has only "reasoning_content". An empty message object fails.
bool message_has_text_content(const core::Json* message) {
  return message != nullptr && message->is_object() &&
         (message->contains("content") || message->contains("reasoning_content"));
}

// Tests the values given without saving them: validate the address, choose the key, send one short
// chat request, then check size, encoding, status, JSON and shape in that order. The first check
// that fails decides the message the user sees.
std::expected<core::Json, std::string> api_test_custom_openai_connection(const database::AppState& state,
                                                                         const std::string& endpoint,
                                                                         std::optional<std::string>& api_key,
                                                                         const std::string& model,
                                                                         std::chrono::milliseconds limit) {
  platform::ZeroOnExit wipe_given(api_key);
  VL_INFO(kCustomOpenaiCommandsTarget, "api_test_custom_openai_connection called for model='{}'", model);
  auto base = network::validate_base_endpoint(endpoint, /*allow_private=*/false);
  if (!base) return std::unexpected(network::network_error_message(base.error()));
  auto address = network::join_endpoint_path(*base, "chat/completions");
  // The client and the address used below come from the same result and belong together; the
  // request is built from `pinned->url`, not from the joined address.
  auto pinned = network::secure_client_for(address.href(), /*allow_private=*/false, network::HttpClientProfile::Standard);
  if (!pinned) return std::unexpected(network::network_error_message(pinned.error()));

  auto request = network::http_client_request(pinned->client, "POST", pinned->url);
  request.timeout(limit);
  request.header("Content-Type", "application/json");
  request.body(test_request_body(model));

  {
    // The key is chosen against the endpoint as given, before the path was added. The enclosing
    // block ends before the request is sent, so the local copies of the key are wiped before the
    // wait for the network begins.
    auto key = key_to_send(state, api_key, *base);
    if (!key) return std::unexpected(std::move(key.error()));
    platform::ZeroOnExit wipe_key(*key);
    // Without a key the request goes out with no Authorization header, which suits servers that
    // need none.
    if (*key) {
      auto trimmed = core::trim_unicode_white_space(**key);
      std::string header;
      platform::ZeroOnExit wipe_header(header);
      // "Bearer " has 7 characters, so a 40-character key reserves 47. Reserving first keeps the
      // appends from reallocating, which would leave a part of the key in freed memory that the
      // guard does not reach.
      header.reserve(7 + trimmed.size());
      header.append("Bearer ").append(trimmed);
      request.header("Authorization", header);
    }
  }

  auto response = std::move(request).send();
  if (!response) {
    VL_ERROR(kCustomOpenaiCommandsTarget, "❌ Custom OpenAI connection test failed: {}", network::describe(response.error()));
    return std::unexpected(transport_failure_message(response.error()));
  }
  const std::uint16_t status = response->status();
  // The body is read before the status is looked at, so an error answer that is too large is
  // reported as too large and not by its status.
  auto body = network::read_body_limited(std::move(*response), kConnectionTestBodyLimit);
  if (!body) {
    // The size limit keeps its own message; other read failures are turned into a general response
    // error that carries their detail.
    if (body.error().kind == network::NetworkPolicyError::Kind::ResponseTooLarge) {
      return std::unexpected(network::network_error_message(body.error()));
    }
    return std::unexpected(network::network_error_message(network::NetworkPolicyError::response(body.error().detail)));
  }
  if (!core::is_valid_utf8(*body)) {
    return std::unexpected(network::network_error_message(network::NetworkPolicyError::response("body is not UTF-8")));
  }
  // Any status from 200 to 299 goes on to the content checks; a redirect such as 302 that arrives
  // here counts as a failure.
  if (status < 200 || status > 299) {
    VL_WARN(kCustomOpenaiCommandsTarget, "Custom OpenAI connection test failed with status {}", network::status_text(status));
    return std::unexpected("Connection failed with status " + network::status_text(status));
  }
  // Duplicate keys are tolerated here, because the answer comes from a foreign server and one
  // repeated field should not fail the test.
  core::JsonReadOptions generic;
  generic.reject_duplicate_keys = false;
  auto answer = core::parse_json(*body, generic);
  if (!answer) {
    VL_WARN(kCustomOpenaiCommandsTarget, "Endpoint returned 200 but the response was not valid JSON: {}", answer.error().message);
    return std::unexpected(std::string("Endpoint is reachable but returned an invalid JSON response."));
  }
  // Valid JSON is not enough: a web page's status object, for example, parses but has no "choices"
  // and is refused here.
  if (!looks_like_chat_completion(*answer)) {
    VL_WARN(kCustomOpenaiCommandsTarget, "Endpoint returned 200 but the response did not match the OpenAI format");
    return std::unexpected(std::string(
        "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
        "'message.content' / 'message.reasoning_content' field."));
  }
  VL_INFO(kCustomOpenaiCommandsTarget, "✅ Custom OpenAI connection test successful - response validated");
  // The actual status is returned, so a server that answers 201 is reported with 201.
  return core::Json{{"status", "success"}, {"message", "Connection successful and response validated"},
                    {"http_status", status}};
}

}  // namespace velmora::api
