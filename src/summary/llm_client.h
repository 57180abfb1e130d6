// The language-model client: sends one prompt pair (system, user) to the run's
// provider and answers the reply text or an error.
//
// OpenAI, Groq, OpenRouter, Ollama and the custom endpoint speak OpenAI-compatible
// chat completions, Claude the Anthropic messages interface; the built-in model is
// reached through `LlmServices::generate_builtin`. One attempt per call: no retry, no
// streaming, no state kept between calls.
//
// Blocking: call from the runtime's blocking pool. The error's kind tells a cancelled
// and a timed-out request from any other failure (the processor reacts to both).
#pragma once

#include "network/http_client.h"
#include "summary/service.h"
#include "summary/summary_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora::network {
class SecureHttpState;
}

namespace velmora::summary {

// Built-in generation: (application data folder, model name, system prompt, user
// prompt, cancellation) -> the completion text unchanged, or the engine's error (its
// text unchanged, its cancellations Cancelled and its time-out TimedOut).
using BuiltinGenerate = std::function<std::expected<std::string, SummaryError>(
    const std::filesystem::path& app_data_dir, const std::string& model_name, const std::string& system_prompt,
    const std::string& user_prompt, std::stop_token token)>;

// What the client calls out to; tests replace parts of it.
struct LlmServices {
  // Total time-out of one HTTP request (connection, sending, waiting, body).
  std::chrono::seconds request_timeout{300};
  BuiltinGenerate generate_builtin;
  // Pinned clients for Ollama and the custom endpoint; null: the process-wide state.
  network::SecureHttpState* http = nullptr;
};

// The program's services: the built-in engine's generation
// (`summary_engine::generate_with_builtin_model`, waited for) and the process-wide
// guarded clients.
LlmServices default_llm_services();

// Everything a request of one summary run needs besides its prompts.
struct LlmConnection {
  network::HttpClient client;  // the shared client, for the four hosted providers
  LLMProvider provider = LLMProvider::BuiltInAI;  // the program's default provider
  std::string model_name{};
  std::string api_key{};  // may be empty
  std::optional<std::string> ollama_endpoint{};
  std::optional<std::string> custom_endpoint{};
  // Sent only to the custom endpoint.
  std::optional<std::uint32_t> max_tokens{};
  std::optional<float> temperature{};
  std::optional<float> top_p{};
  std::optional<std::filesystem::path> app_data_dir{};  // required by BuiltInAI
};

// The address a request goes to, before any policy check: the hosted service's base
// with its path, the Ollama endpoint (default "http://localhost:11434") without
// trailing "/" plus "/v1/chat/completions", or the custom endpoint without trailing
// "/" plus "/chat/completions". Nothing for BuiltInAI and for a custom endpoint that
// is not configured.
std::optional<std::string> llm_request_address(const LlmConnection& connection);

// The request body: a compact JSON object with sorted keys; "max_tokens",
// "temperature" and "top_p" only for CustomOpenAI (floats widened to 64 bits,
// non-finite ones as null); Claude's form with "max_tokens" 2048 and "system".
std::string llm_request_body(const LlmConnection& connection, std::string_view system_prompt,
                             std::string_view user_prompt);

// One request. `token` (the run's cancellation) is looked at on entry, while waiting
// for the response head and while the body arrives (and handed to the built-in
// engine): once it is cancelled the call ends with "Summary generation was cancelled"
// (Cancelled), even when the whole reply has arrived. A request over
// `LlmServices::request_timeout` ends with "LLM request timed out after {n} seconds"
// (TimedOut). Every other error is Failed.
std::expected<std::string, SummaryError> generate_summary(const LlmConnection& connection,
                                                          std::string_view system_prompt,
                                                          std::string_view user_prompt, std::stop_token token,
                                                          const LlmServices& services);

}  // namespace velmora::summary
