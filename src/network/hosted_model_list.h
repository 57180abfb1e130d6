// The model lists of the hosted services Groq, OpenAI and Anthropic: one routine over a
// table that says what differs between them (where to ask, how to sign the request, what
// a model looks like in the answer, which models are kept, what to offer when the
// service cannot be asked).
//
// The routine never fails because of the service: no key, no answer, a bad status, an
// unreadable body or no usable model all give the service's fallback list. A list that
// was fetched and kept at least one model is stored in the service's `ModelListCache`
// and served from there for 300 seconds. The key is wiped on every way out, as is the
// "Bearer " value made from it; no log line or error text carries it.
//
// Blocking: call from the runtime's blocking pool (task commands run there).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "network/model_list_cache.h"
#include "network/provider_hosts.h"

namespace velmora::network {

class SecureHttpState;

// A member of a model object in the service's answer. Members not listed are ignored.
struct ModelMember {
  std::string_view name;
  bool required = true;   // absent: the answer is unreadable (else absent means null)
  bool nullable = false;  // null is allowed (else only text)
  bool returned = true;   // copied into the result record, in table order
};

// How a service signs its list request.
enum class ModelListAuth {
  Bearer,     // "Authorization: Bearer <key trimmed>"
  Anthropic,  // "x-api-key: <key as stored>", "anthropic-version: 2023-06-01"
};

struct HostedModelService {
  HostedProvider provider;       // whose base address is asked
  std::string_view word;         // the service in the messages: "Groq", "OpenAI", "Anthropic"
  std::string_view log_target;   // "app_lib::groq::groq", ...
  std::string_view path;         // "/openai/v1/models", ...
  ModelListAuth auth = ModelListAuth::Bearer;
  std::vector<ModelMember> members;  // "id" (required text) first
  // A model is kept when its lower-cased id starts with one of `prefixes` (any id when
  // empty) and contains none of `excluded`.
  std::vector<std::string_view> prefixes;
  std::vector<std::string_view> excluded;
  ModelListCache* cache = nullptr;
  core::Json fallback;  // the array given when nothing better can be had
};

struct HostedModelListOptions {
  std::chrono::milliseconds timeout{5'000};  // the whole exchange: connecting, head and body
  std::shared_ptr<core::Clock> clock = core::system_clock();  // ages of cache entries
  SecureHttpState* http = nullptr;  // whose shared client is used; null: the process-wide state
};

// The key as the settings store gave it: the text, nothing, or the read's failure.
using StoredApiKey = std::expected<std::optional<std::string>, std::string>;

// The model list of `service` as a JSON array of result records, or the error text
// ("Could not access the stored {P} credential" when the key could not be read; the
// message of the HTTP client's error when the shared client is unavailable).
std::expected<core::Json, std::string> list_hosted_models(const HostedModelService& service, StoredApiKey key,
                                                          const HostedModelListOptions& options = {});

// The models of an answer's body: the result records of every element of "data", in
// order, before filtering; or the reader's text when the answer is unreadable.
std::expected<std::vector<core::Json>, std::string> read_hosted_model_answer(const HostedModelService& service,
                                                                           std::string_view body);

// Whether the filter of `service` keeps the model with `id` (compared lower-cased).
bool keeps_hosted_model(const HostedModelService& service, std::string_view id);

}  // namespace velmora::network
