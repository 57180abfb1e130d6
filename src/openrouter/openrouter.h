// OpenRouter's public model list (`get_openrouter_models`): every model the service
// offers, with its context length and prices, for the settings page. No key, no cache,
// no log: each call is one guarded GET of "/api/v1/models" (redirects followed and
// checked, private addresses refused), read up to 4 MiB.
//
// Blocking: call from the runtime's blocking pool (task commands run there).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.h"
#include "core/json.h"

namespace velmora::network {
class SecureHttpState;
}

namespace velmora::openrouter {

// One model as the front end sees it: {"id", "name", "context_length", "prompt_price",
// "completion_price"} in this order. Prices stay the service's text.
struct OpenRouterModel {
  std::string id;
  std::string name;  // "Unknown" when the service gives none
  std::optional<std::uint32_t> context_length;  // the top provider's, else the model's own
  std::optional<std::string> prompt_price;
  std::optional<std::string> completion_price;

  bool operator==(const OpenRouterModel&) const = default;
};
void to_json(core::Json& json, const OpenRouterModel& model);

struct OpenRouterOptions {
  network::SecureHttpState* http = nullptr;  // null: the process-wide state
  std::stop_token stop;
};

// The models of an answer body, in order, or the reader's text when it is not the
// expected document (missing `data` or `id`, a value of another type, a context length
// that is not a 32-bit unsigned integer, trailing characters).
std::expected<std::vector<OpenRouterModel>, std::string> read_openrouter_models(std::string_view body);

// The list, or "Failed to make HTTP request: {policy message}", "HTTP request failed with
// status: {status}", "Failed to parse JSON response: {policy message}".
std::expected<std::vector<OpenRouterModel>, std::string> get_openrouter_models(const OpenRouterOptions& options = {});

// `get_openrouter_models`, a task without arguments or state.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::openrouter
