/*
 * Produces a model list for one service from its cache, its API or its fixed fallback.
 * `list_hosted_models` checks the key, then the cache, and only then sends a request; the answer
 * goes through `read_hosted_model_answer` and `keeps_hosted_model` before it is stored. Only a
 * fetched, non-empty, filtered list enters the cache, so after a fallback the next call tries the
 * service again. An error is returned just for an unreadable key or an unavailable HTTP client.
 */
#include "network/hosted_model_list.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "network/http_client.h"
#include "network/secure_http.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::network {
namespace {

// 4 MiB, that is 4 × 1,048,576 bytes.
constexpr std::uint64_t kBodyLimit = 4'194'304;

std::expected<core::Json, std::string> read_model(const HostedModelService& service, const core::Json& model) {
  if (!model.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a model object", core::describe_json_value(model)));
  }
  core::Json record = core::Json::object();
  for (const ModelMember& member : service.members) {
    const std::string name(member.name);
    auto it = model.find(name);
    if (it == model.end()) {
      // Absence and null are separate cases: an optional member that is not nullable may be left
      // out, but an explicit null for it is refused below.
      if (member.required) return std::unexpected(fmt::format("missing field `{}`", name));
      if (member.returned) record[name] = nullptr;
      continue;
    }
    if (!it->is_string() && !(member.nullable && it->is_null())) {
      return std::unexpected(fmt::format("invalid type: {}, expected {} for `{}`", core::describe_json_value(*it),
                                         member.nullable ? "a string or null" : "a string", name));
    }
    if (member.returned) record[name] = *it;
  }
  return record;
}

// The text of a failed send for the log: what the client said, never the request.
std::string transport_text(const NetworkPolicyError& error) {
  return error.detail.empty() ? network_error_message(error) : error.detail;
}

}  // namespace

std::expected<std::vector<core::Json>, std::string> read_hosted_model_answer(const HostedModelService& service,
                                                                           std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected an object", core::describe_json_value(*parsed)));
  }
  auto data = parsed->find("data");
  if (data == parsed->end()) return std::unexpected("missing field `data`");
  if (!data->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence for `data`", core::describe_json_value(*data)));
  }
  std::vector<core::Json> models;
  models.reserve(data->size());
  for (const auto& element : *data) {
    auto record = read_model(service, element);
    // One unreadable element refuses the whole answer, so a partial list is never returned.
    if (!record) return std::unexpected(record.error());
    models.push_back(std::move(*record));
  }
  return models;
}

bool keeps_hosted_model(const HostedModelService& service, std::string_view id) {
  // Only the id is lower-cased, so the table's words must already be lower case. With prefix
  // "gpt-" and excluded word "audio", "GPT-4o" is kept and "GPT-4o-Audio" is dropped.
  const std::string lower = core::to_lower_full(id);
  const auto has_prefix = [&](std::string_view prefix) { return lower.starts_with(prefix); };
  if (!service.prefixes.empty() && std::none_of(service.prefixes.begin(), service.prefixes.end(), has_prefix)) {
    return false;
  }
  return std::none_of(service.excluded.begin(), service.excluded.end(),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::expected<core::Json, std::string> list_hosted_models(const HostedModelService& service, StoredApiKey key,
                                                          const HostedModelListOptions& options) {
  const std::string_view word = service.word;
  const std::string_view target = service.log_target;
  // A failed read of the key is an error, while a key that was never stored leads to the fallback
  // list below.
  if (!key) {
    return std::unexpected(fmt::format("Could not access the stored {} credential", word));
  }
  std::optional<std::string> stored = std::move(*key);
  // Declared after `stored`, so it is destroyed first and wipes the text while the string still
  // exists. `trimmed` is a view into the same text, which must stay unchanged until the request is
  // built.
  platform::ZeroOnExit wipe_key(stored);

  const std::string_view trimmed = stored ? core::trim_unicode_white_space(*stored) : std::string_view();
  // A key of white space alone counts as none. This test precedes the cache, so a cached list is
  // not served once the key is gone.
  if (trimmed.empty()) {
    VL_INFO(target, "No {} credential is configured; returning fallback models", word);
    return service.fallback;
  }

  const auto now = [&] { return options.clock->steady_now(); };
  // `service.cache` is used without a null test, here and when storing, so each service must set
  // it although the field defaults to null.
  if (auto cached = service.cache->fresh_list(now(), kModelListFreshFor)) {
    VL_INFO(target, "Returning cached {} models ({} models)", word, cached->size());
    return std::move(*cached);
  }

  VL_INFO(target, "Fetching {} models from API...", word);
  auto client = options.http != nullptr ? options.http->shared_http_client() : shared_http_client();
  if (!client) return std::unexpected(network_error_message(client.error()));

  const auto fallback = [&](const std::string& warning) {
    VL_WARN(target, "{}", warning);
    return service.fallback;
  };
  const auto fetch_failed = [&](const std::string& text) {
    return fallback(fmt::format("Failed to fetch {} models: {}. Using fallback.", word, text));
  };
  const auto parse_failed = [&](const NetworkPolicyError& error) {
    return fallback(fmt::format("Failed to parse {} response: {}. Using fallback.", word, network_error_message(error)));
  };

  auto url = core::parse_url(hosted_provider_url(service.provider, service.path));
  if (!url) return fetch_failed("invalid service address");

  // Built in place so that no grown copy of the key is left behind.
  std::string bearer;
  platform::ZeroOnExit wipe_bearer(bearer);
  auto request = http_client_request(*client, "GET", *url);
  if (service.auth == ModelListAuth::Bearer) {
    // "Bearer " has 7 characters, so a 40-character key reserves 47 and neither append has to
    // reallocate.
    bearer.reserve(7 + trimmed.size());
    bearer.append("Bearer ").append(trimmed);
    request = add_request_header(std::move(request), "Authorization", bearer);
  } else {
    // `stored` holds a value here, because a missing key leaves `trimmed` empty and has already
    // returned.
    request = add_request_header(std::move(request), "x-api-key", *stored);
    request = add_request_header(std::move(request), "anthropic-version", "2023-06-01");
  }
  request.timeout(options.timeout);

  auto response = std::move(request).send();
  if (!response) return fetch_failed(transport_text(response.error()));

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    return fallback(fmt::format("{} API returned status {}. Using fallback models.", word, status_text(status)));
  }

  auto body = read_body_limited(std::move(*response), kBodyLimit);
  if (!body) return parse_failed(body.error());
  auto models = read_hosted_model_answer(service, *body);
  // The reader's text is wrapped as a response error so that a failed read and a malformed body
  // share one warning.
  if (!models) return parse_failed(NetworkPolicyError::response(models.error()));

  core::Json kept = core::Json::array();
  for (auto& model : *models) {
    // `get_ref` throws unless the id is a string, so the service's table must list "id" as
    // required, returned and not nullable. The id is read before the record is moved.
    if (keeps_hosted_model(service, model["id"].get_ref<const std::string&>())) kept.push_back(std::move(model));
  }
  if (kept.empty()) {
    VL_WARN(target, "No chat models returned from {} API. Using fallback.", word);
    return service.fallback;
  }
  VL_INFO(target, "Fetched {} {} models from API", kept.size(), word);
  // The clock is read again here, so the list's age counts from the end of the exchange, not from
  // the cache check before it.
  service.cache->store(kept, now());
  return kept;
}

}  // namespace velmora::network
