// The custom OpenAI-compatible endpoint's settings commands: read the stored
// configuration (without its key), save it after checking it, and try it out with one
// tiny chat request.
//
// Every function blocks (SQLite, name resolution, the request): call it off the
// short-task pool. Logs under "app_lib::api::api". Key texts received, chosen or
// decrypted here, and the authorization header built from them, are wiped before the
// function returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "database/app_state.h"

namespace velmora::api {

struct CustomOpenAIConfigResponse {
  std::string endpoint;
  bool hasApiKey = false;  // a key is stored and is not blank once decrypted
  std::string model;
  std::optional<std::int32_t> maxTokens;
  std::optional<float> temperature;
  std::optional<float> topP;

  bool operator==(const CustomOpenAIConfigResponse&) const = default;
};
// {"endpoint", "hasApiKey", "model", "maxTokens", "temperature", "topP"} in this order;
// absent values as null, floats in their own 32-bit form.
void to_json(core::Json& json, const CustomOpenAIConfigResponse& response);

// `api_get_custom_openai_config`: nothing when no configuration is stored. Error:
// "Failed to get custom OpenAI configuration: {reading error}".
std::expected<std::optional<CustomOpenAIConfigResponse>, std::string> api_get_custom_openai_config(
    const database::AppState& state);

// `api_save_custom_openai_config`. Checks in this order, the first failure being the
// answer and nothing stored: "Endpoint URL is required", "Model name is required", the
// outbound policy's message (private addresses refused), "Temperature must be between
// 0.0 and 2.0", "Top P must be between 0.0 and 1.0", "Max tokens must be at least 1".
// A non-blank `api_key` replaces the stored key (as typed); otherwise the stored key
// stays while the endpoint keeps the stored endpoint's origin (scheme, host and port)
// and is dropped when it moves to another ("Failed to load the existing custom provider
// configuration" when the stored configuration cannot be read). Stores the normalised
// endpoint and the trimmed model; on an existing settings row only `customOpenAIConfig`
// changes. Answers {"status": "success", "message":
// "Custom OpenAI configuration saved successfully"}; a failed write is "Failed to save
// custom OpenAI configuration: {}". `api_key` is wiped on every path.
std::expected<core::Json, std::string> api_save_custom_openai_config(
    const database::AppState& state, const std::string& endpoint, std::optional<std::string>& api_key,
    const std::string& model, std::optional<std::int32_t> max_tokens, std::optional<float> temperature,
    std::optional<float> top_p);

// The whole-request limit of the connection test.
inline constexpr std::chrono::milliseconds kConnectionTestLimit{30'000};
// The largest answer body the test reads.
inline constexpr std::uint64_t kConnectionTestBodyLimit = 1'048'576;

// Whether `message` is an object with a "content" or a "reasoning_content" member,
// whatever its value.
bool message_has_text_content(const core::Json* message);

// `api_test_custom_openai_connection`: POSTs {"model", "messages": [{"role": "user",
// "content": "Hi"}], "max_tokens": 5} to `endpoint` + "/chat/completions" through the
// outbound policy (private addresses refused), within `limit` for the whole request,
// with "Authorization: Bearer {key}" (the key trimmed) when `api_key` is non-blank or,
// failing that, a custom key is stored for an endpoint of the same origin (scheme, host
// and port) as the one tested; a stored key never goes to another host. Answers {"status": "success", "message":
// "Connection successful and response validated", "http_status": status} when a 2xx
// answer's first choice has a message with text content. Errors, in step order: the
// policy's message, "Could not access the stored custom provider credential",
// "Connection timed out. Please check the endpoint URL.", "Could not connect to
// endpoint. Please verify the URL is correct and the server is running.", "Connection
// failed: {}", the size-limit message, "The server response could not be read.",
// "Connection failed with status {code} {reason}", "Endpoint is reachable but returned
// an invalid JSON response.", the not-compatible message. Stores nothing; `api_key` is
// wiped on every path.
std::expected<core::Json, std::string> api_test_custom_openai_connection(
    const database::AppState& state, const std::string& endpoint, std::optional<std::string>& api_key,
    const std::string& model, std::chrono::milliseconds limit = kConnectionTestLimit);

}  // namespace velmora::api
