/*
 * Lists the models on a server as records ready for display. The endpoint is validated once, then
 * the tag list is fetched in up to three attempts that share one deadline and one stop source. A
 * parsed list is converted entry by entry, with sizes turned into readable text. If the attempts
 * fail before the deadline and the host is loopback, the command-line listing gets a turn;
 * otherwise the last error goes to the caller.
 */
#include "ollama/ollama.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/runtime.h"
#include "core/thread.h"
#include "network/secure_http.h"
#include "ollama/endpoint.h"

namespace velmora::ollama {
namespace {

using Clock = std::chrono::steady_clock;

// 8 MiB (8 x 1,048,576 bytes), the cap given to the body reader for one tag list.
constexpr std::uint64_t kTagsBodyLimit = 8'388'608;
// Counts the first try, so there are at most two retries and two waits.
constexpr int kAttempts = 3;

// An attempt's failure, or the overall limit running out (which ends the list without
// the command-line fallback).
struct ListFailure {
  bool timed_out = false;
  std::string text;
};

// All or nothing: one entry with a missing or wrongly typed field refuses the whole list. An empty
// array is valid here and gives an empty list, which `get_ollama_models` reports in its own way.
std::optional<std::vector<OllamaApiModel>> parse_tags(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto models = parsed->find("models");
  if (models == parsed->end() || !models->is_array()) return std::nullopt;
  std::vector<OllamaApiModel> out;
  out.reserve(models->size());
  for (const auto& item : *models) {
    if (!item.is_object()) return std::nullopt;
    OllamaApiModel model;
    for (auto [key, field] : {std::pair{"name", &model.name}, std::pair{"model", &model.model},
                              std::pair{"modified_at", &model.modified_at}}) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    auto size = item.find("size");
    // Accepts only a non-negative integer; a negative or fractional size refuses the list.
    if (size == item.end() || !size->is_number_unsigned()) return std::nullopt;
    model.size = size->get<std::uint64_t>();
    out.push_back(std::move(model));
  }
  return out;
}

// Sleeps `duration` unless `stop` fires first.
void wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
  (void)core::sleep_until(std::chrono::steady_clock::now() + duration, stop);
}

// Up to three attempts at the list within the deadline (see `get_ollama_models`).
std::expected<std::vector<OllamaApiModel>, ListFailure> tags_with_retry(const network::Url& base,
                                                                        const OllamaOptions& options) {
  const auto deadline = Clock::now() + options.list_deadline;
  // Fires at the deadline (or when the caller stops) and cuts whatever runs then.
  std::stop_source limit;
  // If the caller has already stopped, this runs during construction and the first check in the
  // loop returns. The lambda's copy of `limit` shares its stop state, so the request reaches every
  // token taken from it.
  std::stop_callback forward(options.stop, [limit]() mutable { limit.request_stop(); });
  core::TimerHandle timer =
      core::Runtime::global().schedule_after(options.list_deadline, [limit]() mutable { limit.request_stop(); });
  // Cancels the timer on every way out of the function. Being declared after `timer`, it is
  // destroyed first, while the handle it refers to still exists.
  struct CancelTimer {
    core::TimerHandle& timer;
    ~CancelTimer() { timer.cancel(); }
  } cancel_timer{timer};

  const auto timed_out = [] { return std::unexpected(ListFailure{true, ollama_list_timeout_text()}); };
  // Both tests are needed: the clock can pass the deadline before the timer has run, and a
  // caller's stop can arrive well before it. Either one is reported with the time-out text.
  const auto past_deadline = [&] { return Clock::now() >= deadline || limit.stop_requested(); };
  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (past_deadline()) return timed_out();
    // At least 1 ms: a zero time-out would mean none at all to the HTTP library.
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                               std::chrono::milliseconds(1));
    // An attempt gets its own limit or the time left, whichever is shorter, so a late attempt
    // cannot outlast the deadline.
    auto tags = fetch_ollama_tags(base, std::min(options.list_attempt_timeout, left), options, limit.get_token());
    if (tags) return std::move(*tags);
    // Comes before the error is looked at, since a fetch cut off by the deadline also returns an
    // error and would otherwise be retried or shown as a network problem.
    if (past_deadline()) return timed_out();
    last_error = std::move(tags.error().text);
    // A 404 is taken as final: it ends the loop at once, without the "Failed after" prefix, and
    // still permits the command-line fallback.
    if (tags.error().kind == OllamaTagsError::Kind::NotFound) {
      return std::unexpected(ListFailure{false, std::move(last_error)});
    }
    if (attempt + 1 == kAttempts) break;
    // The wait doubles: the shift gives 1 after the first attempt and 2 after the second. A stop
    // cuts it short, and the check at the top of the loop then ends the list.
    wait_for(options.list_retry_wait * (1 << attempt), limit.get_token());
  }
  return std::unexpected(ListFailure{false, fmt::format("Failed after {} retries: {}", kAttempts - 1, last_error)});
}

OllamaModel from_api(OllamaApiModel model) {
  // Filled by position, so changing the order of the fields in `OllamaModel` requires the same
  // change here.
  return OllamaModel{std::move(model.name), std::move(model.model), format_model_size(model.size),
                     std::move(model.modified_at)};
}

}  // namespace

// The JSON library finds this by argument-dependent lookup, so it has to stay in the namespace of
// `OllamaModel`.
void to_json(core::Json& json, const OllamaModel& model) {
  json = core::Json::object();
  json["name"] = model.name;
  json["id"] = model.id;
  json["size"] = model.size;
  json["modified"] = model.modified;
}

std::string ollama_list_timeout_text() {
  // The seconds are literal text and do not follow `options.list_deadline`; a change to the
  // deadline needs one here too.
  return "Request timed out after 5 seconds. Please check if the Ollama server is running.";
}
std::string ollama_list_network_text(std::string_view detail) {
  return fmt::format("Network error: {}. Please check your connection and endpoint URL.", detail);
}
std::string ollama_list_server_text(std::string_view detail) { return fmt::format("Ollama server error: {}", detail); }
std::string ollama_list_no_models_text() {
  return "No models found on the Ollama server. Please pull models using 'ollama pull <model>'.";
}
std::string ollama_list_parse_text(std::string_view detail) {
  return fmt::format("Failed to parse server response: {}", detail);
}

// Units step by 1024 and each upper bound is exclusive: 1023 gives "1023 B", 1024 gives "1.0 KB"
// and 1536 gives "1.5 KB". The unit is chosen before rounding, so 1048575 reads "1024.0 KB".
std::string format_model_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKb = 1'024, kMb = 1'048'576, kGb = 1'073'741'824;
  const auto value = static_cast<double>(bytes);
  if (bytes < kKb) return fmt::format("{} B", bytes);
  if (bytes < kMb) return fmt::format("{:.1f} KB", value / static_cast<double>(kKb));
  if (bytes < kGb) return fmt::format("{:.1f} MB", value / static_cast<double>(kMb));
  return fmt::format("{:.1f} GB", value / static_cast<double>(kGb));
}

std::expected<std::vector<OllamaApiModel>, OllamaTagsError> fetch_ollama_tags(const network::Url& base,
                                                                              std::chrono::milliseconds timeout,
                                                                              const OllamaOptions& options,
                                                                              std::stop_token stop) {
  const auto failed = [](std::string text) {
    return std::unexpected(OllamaTagsError{OllamaTagsError::Kind::Failed, std::move(text)});
  };
  const network::Url url = network::join_endpoint_path(base, "api/tags");
  // Runs on every call, so each retry obtains a client of its own.
  auto pinned = ollama_client_for(url, options, stop);
  if (!pinned) return failed(network::network_error_message(pinned.error()));
  auto response = pinned->client.get(pinned->url).timeout(timeout).send(stop);
  if (!response) {
    switch (response.error().transport) {
      case network::TransportFailure::Timeout:
        return failed(ollama_list_network_text("Connection timed out"));
      case network::TransportFailure::Connect:
        return failed(ollama_list_network_text("Cannot connect to the configured server"));
      default:
        return failed(ollama_list_network_text(response.error().detail));
    }
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    // Only the kind separates a 404 from other statuses; `tags_with_retry` relies on it to decide
    // whether to try again.
    return std::unexpected(OllamaTagsError{
        status == 404 ? OllamaTagsError::Kind::NotFound : OllamaTagsError::Kind::Failed,
        ollama_list_server_text(fmt::format("HTTP {}: Server returned an error", network::status_text(status)))});
  }
  auto body = network::read_body_limited(std::move(*response), kTagsBodyLimit, stop);
  if (!body) return failed(ollama_list_parse_text(network::network_error_message(body.error())));
  auto tags = parse_tags(*body);
  if (!tags) {
    // The reader's own message is not shown.
    return failed(
        ollama_list_parse_text(network::network_error_message(network::NetworkPolicyError::response("unreadable"))));
  }
  return std::move(*tags);
}

std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(const std::optional<std::string>& endpoint,
                                                                       const OllamaOptions& options) {
  auto base = network::validate_base_endpoint(base_endpoint_text(endpoint, options, true), true);
  if (!base) return std::unexpected(network::network_error_message(base.error()));

  auto tags = tags_with_retry(*base, options);
  if (tags) {
    // A server that answers with no models is reported as an error, without trying the command
    // line.
    if (tags->empty()) return std::unexpected(ollama_list_no_models_text());
    std::vector<OllamaModel> models;
    models.reserve(tags->size());
    for (auto& tag : *tags) models.push_back(from_api(std::move(tag)));
    return models;
  }
  // After a time-out the fallback is skipped even for a loopback host, because the overall limit
  // is already used up.
  if (tags.error().timed_out || !network::is_explicit_loopback_host(base->href())) {
    return std::unexpected(std::move(tags.error().text));
  }
  auto cli = list_ollama_models_via_cli(options);
  if (cli) return cli;
  // Keeps both causes: the server's error comes first, then the command line's.
  return std::unexpected(fmt::format("{}\n\nAlso tried CLI: {}", tags.error().text, cli.error()));
}

}  // namespace velmora::ollama
