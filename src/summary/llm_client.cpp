/*
 * Sends one system and user prompt to the connection's provider and returns the reply text or a
 * `SummaryError`. `generate_summary` hands the built-in provider to the callback in `LlmServices`;
 * for the others it takes the address and the JSON body from their helpers, picks an HTTP client,
 * sends, reads a bounded body and extracts the first reply. Claude has its own headers, body
 * layout and response layout, while the other HTTP providers share the chat completions form. The
 * stop token is checked at the start, passed into the send and the read, and checked once more
 * before parsing. Nothing is kept between calls.
 */
#include "summary/llm_client.h"

#include "core/json.h"
#include "core/log.h"
#include "core/unicode.h"
#include "network/provider_hosts.h"
#include "network/secure_http.h"
#include "summary/summary_engine/client.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace velmora::summary {
namespace {

constexpr const char* kLlmClientTarget = "app_lib::summary::llm_client";
// 8 MiB (8 × 1024 × 1024), the most that is accepted of a response body.
constexpr std::uint64_t kResponseLimit = 8'388'608;
// Claude's Messages API requires `max_tokens`, so this is always sent to it; it bounds the length
// of the reply.
constexpr std::uint32_t kClaudeMaxTokens = 2048;

std::unexpected<SummaryError> fail(std::string text) { return std::unexpected(SummaryError::failed(std::move(text))); }

// Keeps cancelled and timed out apart from plain failure, so a caller can tell them from one
// another whichever provider ran. The message is moved over unchanged.
SummaryError from_engine(summary_engine::GenerationError error) {
  using Kind = summary_engine::GenerationError::Kind;
  switch (error.kind) {
    case Kind::Cancelled:
      return SummaryError::cancelled(std::move(error.message));
    case Kind::TimedOut:
      return SummaryError::timed_out(std::move(error.message));
    case Kind::Failed:
      break;
  }
  return SummaryError::failed(std::move(error.message));
}

// The paths appended to the result begin with a slash, so "host//" has to become "host" first. A
// text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

core::Json message(std::string_view role, std::string_view content) {
  core::Json m = core::Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

// The reply text of the first choice (or content block), or why the body is not a
// response of the expected form. Every element must have the required member, as
// the whole document is read before the first element is taken.
std::expected<std::optional<std::string>, std::string> first_reply_text(std::string_view body, bool claude) {
  auto json = core::parse_json(body);
  if (!json) return std::unexpected(json.error().message);
  if (!json->is_object()) return std::unexpected("the response is not an object");
  const char* list_key = claude ? "content" : "choices";
  auto list = json->find(list_key);
  if (list == json->end() || !list->is_array()) return std::unexpected(fmt::format("no `{}` array", list_key));
  // Stays empty when the list has no elements. That is a well-formed response without a reply,
  // which `generate_summary` reports differently from a parse failure.
  std::optional<std::string> first;
  for (const auto& element : *list) {
    if (!element.is_object()) return std::unexpected("an element is not an object");
    // Claude holds the text in the element itself, the chat completions form one level deeper in
    // `message`. The pointer refers into `json`, which lives until the return.
    const core::Json* holder = &element;
    if (!claude) {
      auto msg = element.find("message");
      if (msg == element.end() || !msg->is_object()) return std::unexpected("a choice has no `message` object");
      holder = &*msg;
    }
    const char* text_key = claude ? "text" : "content";
    auto text = holder->find(text_key);
    if (text == holder->end() || !text->is_string()) return std::unexpected(fmt::format("no `{}` string", text_key));
    // Later elements are still checked but not used: replies "A" and "B" give "A", while a second
    // element without its text fails the whole response.
    if (!first) first = text->get<std::string>();
  }
  return first;
}

std::string parse_failure(const network::NetworkPolicyError& error) {
  return "Failed to parse LLM response: " + network::network_error_message(error);
}

}  // namespace

LlmServices default_llm_services() {
  LlmServices services;
  // Adapts the engine's task to the callback's plain result: it waits for the task on the calling
  // thread, and the stop token is what can end the run early.
  services.generate_builtin = [](const std::filesystem::path& app_data_dir, const std::string& model_name,
                                 const std::string& system_prompt, const std::string& user_prompt,
                                 std::stop_token token) -> std::expected<std::string, SummaryError> {
    auto done = summary_engine::generate_with_builtin_model(app_data_dir, model_name, system_prompt, user_prompt,
                                                            std::move(token))
                    .wait();
    // Two layers of result: the outer error means the task delivered no outcome, the inner one is
    // the generation's own error, whose kind `from_engine` keeps.
    if (!done) return fail(done.error().message);
    if (!*done) return std::unexpected(from_engine(std::move(done->error())));
    return std::move(**done);
  };
  return services;
}

// Gives nothing for the built-in provider, which is not reached over HTTP, and for a custom
// provider without an endpoint.
std::optional<std::string> llm_request_address(const LlmConnection& connection) {
  using network::HostedProvider;
  switch (connection.provider) {
    case LLMProvider::OpenAI:
      return network::hosted_provider_url(HostedProvider::OpenAI, "/v1/chat/completions");
    case LLMProvider::Groq:
      return network::hosted_provider_url(HostedProvider::Groq, "/openai/v1/chat/completions");
    case LLMProvider::OpenRouter:
      return network::hosted_provider_url(HostedProvider::OpenRouter, "/api/v1/chat/completions");
    case LLMProvider::Claude:
      return network::hosted_provider_url(HostedProvider::Claude, "/v1/messages");
    case LLMProvider::Ollama:
      // The default endpoint is used only when none is set. "/v1" is added here, so the configured
      // endpoint must not contain it.
      return without_trailing_slashes(
                 connection.ollama_endpoint.value_or(std::string(network::DEFAULT_OLLAMA_ENDPOINT))) +
             "/v1/chat/completions";
    case LLMProvider::CustomOpenAI:
      if (!connection.custom_endpoint) return std::nullopt;
      // Unlike for Ollama, no version part is added: an endpoint ending in "/v1/" gives
      // "/v1/chat/completions", so the endpoint must bring its own.
      return without_trailing_slashes(*connection.custom_endpoint) + "/chat/completions";
    case LLMProvider::BuiltInAI:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string llm_request_body(const LlmConnection& connection, std::string_view system_prompt,
                             std::string_view user_prompt) {
  core::Json body = core::Json::object();
  body["model"] = connection.model_name;
  if (connection.provider == LLMProvider::Claude) {
    body["max_tokens"] = kClaudeMaxTokens;
    // Claude takes the system prompt as a field of the body, not as a message with the role
    // "system".
    body["system"] = system_prompt;
    body["messages"] = core::Json::array({message("user", user_prompt)});
  } else {
    body["messages"] = core::Json::array({message("system", system_prompt), message("user", user_prompt)});
    // The three optional settings are sent to a custom endpoint only; for other providers the
    // connection's values have no effect. One that is not set is left out of the body, which
    // leaves the choice to the server.
    if (connection.provider == LLMProvider::CustomOpenAI) {
      if (connection.max_tokens) body["max_tokens"] = *connection.max_tokens;
      if (connection.temperature) body["temperature"] = core::json_f32_widened(*connection.temperature);
      if (connection.top_p) body["top_p"] = core::json_f32_widened(*connection.top_p);
    }
  }
  return core::dump_json_sorted(body);
}

std::expected<std::string, SummaryError> generate_summary(const LlmConnection& connection,
                                                          std::string_view system_prompt,
                                                          std::string_view user_prompt, std::stop_token token,
                                                          const LlmServices& services) {
  // A run cancelled beforehand ends here, before a model is started or a request is made.
  if (token.stop_requested()) return std::unexpected(summary_cancelled_error());
  const LLMProvider provider = connection.provider;

  if (provider == LLMProvider::BuiltInAI) {
    if (!connection.app_data_dir) return fail("app_data_dir is required for BuiltInAI provider");
    if (!services.generate_builtin) return fail("The built-in AI engine is not available.");
    // The callback's result goes back as it is; the trimming at the end of this function applies
    // to HTTP replies only.
    return services.generate_builtin(*connection.app_data_dir, connection.model_name, std::string(system_prompt),
                                     std::string(user_prompt), token);
  }

  auto address = llm_request_address(connection);
  // The built-in provider has already returned, so the missing custom endpoint is the case this
  // message names.
  if (!address) return fail("Custom OpenAI endpoint not configured");

  std::vector<std::pair<std::string, std::string>> headers;
  // Checked before the key is placed in a header, for every HTTP provider, Ollama included. The
  // error text does not repeat the key.
  if (!network::is_valid_header_value(connection.api_key)) {
    return fail(provider == LLMProvider::Claude ? "Invalid API key format" : "Invalid authorization header");
  }
  if (provider == LLMProvider::Claude) {
    headers.emplace_back("x-api-key", connection.api_key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    headers.emplace_back("Authorization", "Bearer " + connection.api_key);
  }
  headers.emplace_back("Content-Type", "application/json");

  std::string body = llm_request_body(connection, system_prompt, user_prompt);
  const char* name = llm_provider_names(provider).client_name;
  // Logs the provider and the model name, but neither the prompts nor the key.
  VL_INFO(kLlmClientTarget, "🐞 LLM Request to {}: model={}", name, connection.model_name);

  // Each branch below must set both `client` and `url`, because the request dereferences `client`
  // without a further check.
  std::optional<network::HttpClient> client;
  core::Url url;
  // These two addresses come from the connection's settings, so the client is obtained for that
  // very address. Only Ollama may use a private one, since it commonly runs on the local machine
  // or network.
  if (provider == LLMProvider::Ollama || provider == LLMProvider::CustomOpenAI) {
    const bool allow_private = provider == LLMProvider::Ollama;
    auto pinned = services.http != nullptr
                      ? services.http->secure_client_for(*address, allow_private, network::HttpClientProfile::Standard)
                      : network::secure_client_for(*address, allow_private, network::HttpClientProfile::Standard);
    if (!pinned) {
      VL_DEBUG(kLlmClientTarget, "Endpoint refused: {}", network::describe(pinned.error()));
      return fail(network::network_error_message(pinned.error()));
    }
    client = std::move(pinned->client);
    // The URL returned with the client is used, not a fresh parse of `address`, so that the two
    // belong together.
    url = std::move(pinned->url);
  } else {
    auto parsed = core::parse_url(*address);
    if (!parsed) return fail("Invalid provider URL");
    // The hosted providers have fixed hosts and use the client carried by the connection.
    client = connection.client;
    url = std::move(*parsed);
  }

  auto request = network::http_client_request(*client, "POST", url);
  for (const auto& [header, value] : headers) request.header(header, value);
  // `body` is moved into the request and must not be read afterwards.
  request.timeout(services.request_timeout).body(std::move(body));

  auto response = std::move(request).send(token);
  if (!response) {
    const auto& error = response.error();
    VL_DEBUG(kLlmClientTarget, "Request to {} failed: {}", name, network::describe(error));
    // Gives the same error as the other cancel checks, so a caller sees one kind of cancellation
    // at whatever stage it came.
    if (error.transport == network::TransportFailure::Cancelled) return std::unexpected(summary_cancelled_error());
    if (error.transport == network::TransportFailure::Timeout) {
      return std::unexpected(SummaryError::timed_out(
          fmt::format("LLM request timed out after {} seconds", services.request_timeout.count())));
    }
    return fail("Failed to send request to the LLM provider");
  }
  const std::uint16_t status = response->status();
  // Tested before the body is read: 200 and 299 go on, 300 fails with the status alone and the
  // body is left unread.
  if (status < 200 || status > 299) {
    return fail(fmt::format("LLM API request failed with HTTP {}", network::status_text(status)));
  }

  // A cancel while the body arrives stops the read: the run must not outlive it.
  auto bytes = network::read_body_limited(std::move(*response), kResponseLimit, token);
  // Must come before the general check below, which would report a cancelled read as a parse
  // failure.
  if (!bytes && bytes.error().transport == network::TransportFailure::Cancelled) {
    return std::unexpected(summary_cancelled_error());
  }
  if (!bytes) return fail(parse_failure(bytes.error()));
  // Also when the last bytes were already buffered as the cancel came.
  if (token.stop_requested()) return std::unexpected(summary_cancelled_error());
  auto reply = first_reply_text(*bytes, provider == LLMProvider::Claude);
  if (!reply) {
    VL_DEBUG(kLlmClientTarget, "Unexpected response from {}: {}", name, reply.error());
    return fail(parse_failure(network::NetworkPolicyError::response(reply.error())));
  }
  VL_INFO(kLlmClientTarget, "🐞 LLM Response received from {}", name);
  // The body was well formed but its list was empty.
  if (!*reply) return fail("No content in LLM response");
  // A reply of white space only passes as an empty string, not as an error.
  return std::string(core::trim_unicode_white_space(**reply));
}

}  // namespace velmora::summary
