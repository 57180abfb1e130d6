/*
 * Fetches a JSON model list over HTTP and turns it into records, giving up at the first thing that
 * does not fit. get_openrouter_models checks the status, reads the body within a limit and hands
 * the text to read_openrouter_models, which runs read_model on each item. The small optional_*
 * readers report a wrong type as text, and that text passes up unchanged until
 * get_openrouter_models wraps it.
 */
#include "openrouter/openrouter.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "network/http_client.h"
#include "network/provider_hosts.h"
#include "network/secure_http.h"

namespace velmora::openrouter {
namespace {

constexpr std::uint64_t kBodyLimit = 4'194'304;

using Reading = std::expected<void, std::string>;

std::string wrong_type(const core::Json& value, std::string_view expected, std::string_view name) {
  return fmt::format("invalid type: {}, expected {} for `{}`", core::describe_json_value(value), expected, name);
}

// An optional member (absent or null gives nothing) that must otherwise be text.
Reading optional_text(const core::Json& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(wrong_type(*it, "a string", name));
  out = it->get<std::string>();
  return {};
}

// An optional member that must otherwise be an integer from 0 to 2^32 - 1.
Reading optional_u32(const core::Json& object, const char* name, std::optional<std::uint32_t>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  // The type test runs first, so the number is read only when it is unsigned. It is read as 64
  // bits because narrowing before the comparison would let 4294967296 through as 0; 4294967295 is
  // the largest value accepted.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(wrong_type(*it, "a u32", name));
  }
  out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return {};
}

// An optional member that must otherwise be an object; null when absent or null.
std::expected<const core::Json*, std::string> optional_object(const core::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return std::unexpected(wrong_type(*it, "a map", name));
  // Points into `object`, so it is usable only while that document lives unchanged.
  return &*it;
}

std::expected<OpenRouterModel, std::string> read_model(const core::Json& item) {
  if (!item.is_object()) return std::unexpected(wrong_type(item, "a map", "data"));
  OpenRouterModel model;
  auto id = item.find("id");
  if (id == item.end()) return std::unexpected("missing field `id`");
  if (!id->is_string()) return std::unexpected(wrong_type(*id, "a string", "id"));
  model.id = id->get<std::string>();

  std::optional<std::string> name;
  std::optional<std::uint32_t> own_context;
  Reading read = optional_text(item, "name", name);
  // The second read runs only if the first succeeded, so the error returned is the first in
  // reading order.
  if (read) read = optional_u32(item, "context_length", own_context);
  if (!read) return std::unexpected(read.error());
  // Only an absent or null name takes the default; an empty string is kept as it is.
  model.name = name.value_or("Unknown");

  auto pricing = optional_object(item, "pricing");
  if (!pricing) return std::unexpected(pricing.error());
  // Two levels: the expected holds the error, the pointer inside says whether the object was
  // there. Without it both prices stay empty.
  if (*pricing != nullptr) {
    read = optional_text(**pricing, "prompt", model.prompt_price);
    if (read) read = optional_text(**pricing, "completion", model.completion_price);
    if (!read) return std::unexpected(read.error());
  }

  auto top = optional_object(item, "top_provider");
  if (!top) return std::unexpected(top.error());
  std::optional<std::uint32_t> top_context;
  if (*top != nullptr) {
    read = optional_u32(**top, "context_length", top_context);
    if (!read) return std::unexpected(read.error());
  }
  // Presence decides, not size: a top value of 8192 beats an own value of 32768, and so would a
  // top value of 0.
  model.context_length = top_context ? top_context : own_context;
  return model;
}

}  // namespace

// Absent values are written as null rather than left out, so all five keys appear for every model.
void to_json(core::Json& json, const OpenRouterModel& model) {
  json = core::Json::object();
  json["id"] = model.id;
  json["name"] = model.name;
  json["context_length"] = model.context_length ? core::Json(*model.context_length) : core::Json(nullptr);
  json["prompt_price"] = model.prompt_price ? core::Json(*model.prompt_price) : core::Json(nullptr);
  json["completion_price"] = model.completion_price ? core::Json(*model.completion_price) : core::Json(nullptr);
}

std::expected<std::vector<OpenRouterModel>, std::string> read_openrouter_models(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(wrong_type(*parsed, "a map", "response"));
  auto data = parsed->find("data");
  if (data == parsed->end()) return std::unexpected("missing field `data`");
  if (!data->is_array()) return std::unexpected(wrong_type(*data, "a sequence", "data"));
  std::vector<OpenRouterModel> models;
  models.reserve(data->size());
  // One unreadable item fails the whole list, dropping the models already read; an empty array is
  // a success with no models.
  for (const auto& item : *data) {
    auto model = read_model(item);
    if (!model) return std::unexpected(model.error());
    models.push_back(std::move(*model));
  }
  return models;
}

std::expected<std::vector<OpenRouterModel>, std::string> get_openrouter_models(const OpenRouterOptions& options) {
  const std::string url = network::hosted_provider_url(network::HostedProvider::OpenRouter, "/api/v1/models");
  constexpr auto profile = network::HttpClientProfile::Standard;
  auto response = options.http != nullptr ? options.http->secure_get(url, std::nullopt, false, profile, options.stop)
                                          : network::secure_get(url, std::nullopt, false, profile, options.stop);
  if (!response) return std::unexpected("Failed to make HTTP request: " + network::network_error_message(response.error()));
  // Taken now because the response is moved into the body reader below; an answer outside 200 to
  // 299 returns before its body is read.
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    return std::unexpected("HTTP request failed with status: " + network::status_text(status));
  }
  const auto parse_failure = [](const network::NetworkPolicyError& error) {
    return std::unexpected("Failed to parse JSON response: " + network::network_error_message(error));
  };
  auto body = network::read_body_limited(std::move(*response), kBodyLimit, options.stop);
  if (!body) return parse_failure(body.error());
  auto models = read_openrouter_models(*body);
  // The reader's plain text is wrapped as a policy error so that both failures get their message
  // through the same lambda.
  if (!models) return parse_failure(network::NetworkPolicyError::response(models.error()));
  return models;
}

void register_commands(commands::CommandTable& table) {
  table.task("get_openrouter_models", [] { return get_openrouter_models(); });
}

}  // namespace velmora::openrouter
