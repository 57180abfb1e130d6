/*
 * Works out how many tokens of context a model has, from a cache, the server's answer or the
 * model's name. A lookup tries the cache, validates the endpoint, pins a client and posts the
 * name; a successful answer is parsed strictly and then searched from the most specific source to
 * the least. An error status switches to a record built from the name, and that record is cached
 * like a real one. Transport, policy and parse failures return text before the insert is reached.
 */
#include "ollama/metadata.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/unicode.h"
#include "network/policy.h"
#include "ollama/endpoint.h"

namespace velmora::ollama {
namespace {

constexpr const char* kMetadataTarget = "app_lib::ollama::metadata";
// 2 MiB (2 x 1,048,576 bytes), the cap given to the body reader for one answer.
constexpr std::uint64_t kShowBodyLimit = 2'097'152;
constexpr const char* kParseFailure = "Failed to parse API response: ";

struct FamilyDefault {
  // Must be written in lower case, because the subject is lowered before the search.
  std::string_view key;
  std::uint64_t context_size;
};

// Tested in this order; the first key found anywhere in the subject wins (codellama
// before llama, mistral before phi).
constexpr std::array<FamilyDefault, 8> FAMILY_CONTEXT_DEFAULTS = {{
    {"codellama", 16384},
    {"llama", 4096},
    {"mistral", 8192},
    {"phi", 2048},
    {"qwen", 8192},
    {"gemma", 8192},
    {"deepseek", 16384},
    {"neural-chat", 4096},
}};

// Matches a key at any position, so "CodeLlama:7b" is lowered to "codellama:7b" and stops at the
// first row with 16384; were "llama" tested earlier, it would get 4096. An empty subject matches
// no row.
std::optional<std::uint64_t> family_default(std::string_view subject) {
  const std::string lowered = core::to_lower_full(subject);
  for (const auto& row : FAMILY_CONTEXT_DEFAULTS) {
    if (lowered.find(row.key) != std::string::npos) return row.context_size;
  }
  return std::nullopt;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of "PARAMETER\s+num_ctx\s+(\d+)" at `at`, or nothing when it does not match there.
std::optional<std::string_view> num_ctx_digits_at(std::string_view text, std::size_t at) {
  // The caller has already found this word at `at`; it is not compared again, only its length is
  // used to step over it.
  constexpr std::string_view kParameter = "PARAMETER";
  constexpr std::string_view kName = "num_ctx";
  std::size_t i = at + kParameter.size();
  // Plays the part of `\s+`: moves `i` over the blanks and tells whether there was at least one.
  auto skip_blanks = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    return i > start;
  };
  if (!skip_blanks()) return std::nullopt;
  // `i` never exceeds the text's size here, so `substr` cannot throw; at the very end it yields an
  // empty view, which fails the comparison.
  if (text.substr(i, kName.size()) != kName) return std::nullopt;
  i += kName.size();
  // Demanding a blank after the name rejects longer names such as "num_ctx_max 10".
  if (!skip_blanks()) return std::nullopt;
  const std::size_t digits = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  // A sign is not a digit, so "-1" ends here. Text after the digits is ignored: "8192abc" yields
  // "8192".
  if (i == digits) return std::nullopt;
  return text.substr(digits, i - digits);
}

// Expects digits only, as `num_ctx_digits_at` delivers them; another character would make `c -
// '0'` meaningless, and an empty view would give 0.
std::optional<std::uint64_t> decimal_u64(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a final 5 passes and gives exactly UINT64_MAX, while a
    // final 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// What is read of an `api/show` answer.
struct ShowResponse {
  std::string modelfile;
  std::string family;
  std::string parameter_size;
  // Starts as an empty object, so an answer without this member simply has no matching key later.
  core::Json model_info = core::Json::object();
};

// Reads the answer: `modelfile` a required text; `details` an object whose `family`
// and `parameter_size` are texts when present; `model_info` an object. Other members
// are skipped; a repeated member or a value of another type (null included) refuses
// the whole answer.
std::optional<ShowResponse> parse_show_response(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ShowResponse out;
  auto modelfile = parsed->find("modelfile");
  if (modelfile == parsed->end() || !modelfile->is_string()) return std::nullopt;
  out.modelfile = modelfile->get<std::string>();
  if (auto details = parsed->find("details"); details != parsed->end()) {
    if (!details->is_object()) return std::nullopt;
    // Pairs each member name with the field it fills. An absent member leaves its field empty,
    // which later makes the model name the subject of the family search.
    for (auto [key, field] : {std::pair{"family", &out.family}, std::pair{"parameter_size", &out.parameter_size}}) {
      auto it = details->find(key);
      if (it == details->end()) continue;
      if (!it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
  }
  if (auto info = parsed->find("model_info"); info != parsed->end()) {
    if (!info->is_object()) return std::nullopt;
    out.model_info = std::move(*info);
  }
  return out;
}

// The first of "{family}.context_length", "{family}.context_size", "context_length"
// and "context_size" whose value is a non-negative JSON integer (no fraction, no
// exponent, within 64 bits).
std::optional<std::uint64_t> context_from_model_info(const core::Json& model_info, const std::string& family) {
  // The family's own key comes before the general one: for "llama", "llama.context_length" is
  // tried first and "context_size" last.
  const std::array<std::string, 4> keys = {family + ".context_length", family + ".context_size", "context_length",
                                           "context_size"};
  for (const auto& key : keys) {
    auto it = model_info.find(key);
    // A value of an unsuitable type does not end the search: with "llama.context_length" given as
    // 8192.0, the next key still gets its turn.
    if (it == model_info.end() || !it->is_number_unsigned()) continue;
    const std::uint64_t value = it->get<std::uint64_t>();
    VL_INFO(kMetadataTarget, "Found context size in model_info[{}]: {} tokens", key, value);
    return value;
  }
  return std::nullopt;
}

// Sources run from the most specific to the least. The model name is consulted only when the
// server reports no family, so a reported family missing from the table leads to 4000 even if the
// name contains "llama".
std::uint64_t context_size_of(const ShowResponse& show, const std::string& model_name) {
  if (auto value = context_from_model_info(show.model_info, show.family)) return *value;
  if (auto value = parse_num_ctx(show.modelfile)) return *value;
  const std::string& subject = show.family.empty() ? model_name : show.family;
  if (auto value = family_default(subject)) {
    VL_INFO(kMetadataTarget, "No num_ctx in modelfile for {}, using family-based default: {} tokens", model_name, *value);
    return *value;
  }
  return DEFAULT_CONTEXT_SIZE;
}

std::string transport_failure_text(const network::NetworkPolicyError& error, const std::string& model_name) {
  switch (error.transport) {
    case network::TransportFailure::Timeout:
      return fmt::format("Request timed out while fetching metadata for {}", model_name);
    case network::TransportFailure::Connect:
      return "Cannot connect to the configured Ollama server.";
    default:
      return "Network error while fetching Ollama metadata.";
  }
}

}  // namespace

std::optional<OllamaModelMetadata> OllamaMetadataCache::fresh(const std::string& key,
                                                              std::chrono::steady_clock::time_point now) const {
  // A shared lock lets several readers in at once; the record is copied out before the lock is
  // released, so a later replacement cannot affect the caller.
  std::shared_lock lock(mutex_);
  auto it = entries_.find(key);
  // The bound is exclusive: with a 300-second lifetime an entry aged 299 seconds is served, one
  // aged exactly 300 is not.
  if (it == entries_.end() || now - it->second.inserted >= lifetime_) return std::nullopt;
  return it->second.metadata;
}

void OllamaMetadataCache::insert(const std::string& key, OllamaModelMetadata metadata,
                                 std::chrono::steady_clock::time_point now) {
  std::unique_lock lock(mutex_);
  // Replacing an entry also restarts its age.
  entries_.insert_or_assign(key, Entry{std::move(metadata), now});
}

std::size_t OllamaMetadataCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

// Never destroyed, so that a lookup still running while the process ends finds them.
OllamaMetadataCache& COMMAND_CONTEXT_CACHE = *new OllamaMetadataCache();
OllamaMetadataCache& SUMMARY_CONTEXT_CACHE = *new OllamaMetadataCache();

std::string metadata_cache_key(const std::optional<std::string>& endpoint, std::string_view model_name) {
  // The endpoint text is not normalised, so naming the default server explicitly uses a different
  // entry than leaving the endpoint out.
  return fmt::format("{}::{}", model_name, endpoint ? std::string_view(*endpoint) : std::string_view("default"));
}

std::expected<OllamaModelMetadata, std::string> fetch_ollama_context_size(const std::optional<std::string>& endpoint,
                                                                          const std::string& model_name,
                                                                          OllamaMetadataCache& cache,
                                                                          const OllamaOptions& options) {
  const std::string key = metadata_cache_key(endpoint, model_name);
  // No lock is held between this check and the insert. Two threads that miss on the same key both
  // ask the server, and the later insert stays.
  if (auto hit = cache.fresh(key, options.clock->steady_now())) {
    VL_DEBUG(kMetadataTarget, "Cache hit for model {}: context_size={}", model_name, hit->context_size);
    return std::move(*hit);
  }
  VL_INFO(kMetadataTarget, "Fetching metadata for model: {}", model_name);

  auto base = network::validate_base_endpoint(base_endpoint_text(endpoint, options, false), true);
  if (!base) return std::unexpected(network::network_error_message(base.error()));
  const network::Url url = network::join_endpoint_path(*base, "api/show");
  auto pinned = ollama_client_for(url, options, options.stop);
  if (!pinned) return std::unexpected(network::network_error_message(pinned.error()));

  core::Json body = core::Json::object();
  body["name"] = model_name;
  body["verbose"] = true;
  auto response = pinned->client.request("POST", pinned->url)
                      .header("Content-Type", "application/json")
                      .body(core::dump_json(body))
                      .timeout(options.show_timeout)
                      .send(options.stop);
  if (!response) return std::unexpected(transport_failure_text(response.error(), model_name));

  OllamaModelMetadata result;
  const std::uint16_t status = response->status();
  // An error status still counts as a successful lookup. For "llama3:8b" it stores 4096 tokens
  // with family "llama3", and the server is not asked again under this key until that entry
  // expires.
  if (status < 200 || status > 299) {
    result = fallback_model_metadata(model_name);
  } else {
    auto text = network::read_body_limited(std::move(*response), kShowBodyLimit, options.stop);
    if (!text) return std::unexpected(kParseFailure + network::network_error_message(text.error()));
    auto show = parse_show_response(*text);
    if (!show) {
      // The reader's own message is not passed on.
      return std::unexpected(kParseFailure +
                             network::network_error_message(network::NetworkPolicyError::response("unreadable")));
    }
    // Must come before the moves below, because it still reads the family from `show`.
    result.context_size = context_size_of(*show, model_name);
    result.name = model_name;
    result.parameter_size = std::move(show->parameter_size);
    result.family = std::move(show->family);
  }
  // Reads the clock again, so the lifetime counts from the answer and not from the start of the
  // request.
  cache.insert(key, result, options.clock->steady_now());
  return result;
}

std::optional<std::uint64_t> parse_num_ctx(std::string_view modelfile) {
  // Resumes one character after a failed match. In "PARAMETER temperature 1" followed by
  // "PARAMETER num_ctx 8192", the first hit fails at the name and the second gives 8192.
  for (std::size_t at = modelfile.find("PARAMETER"); at != std::string_view::npos;
       at = modelfile.find("PARAMETER", at + 1)) {
    auto digits = num_ctx_digits_at(modelfile, at);
    if (!digits) continue;
    // Only the first match counts, even when its value does not fit.
    if (auto value = decimal_u64(*digits)) return value;
    break;
  }
  VL_DEBUG(kMetadataTarget, "num_ctx not found in modelfile, using default {}", DEFAULT_CONTEXT_SIZE);
  return std::nullopt;
}

std::uint64_t default_context_for_family(std::string_view subject) {
  return family_default(subject).value_or(DEFAULT_CONTEXT_SIZE);
}

OllamaModelMetadata fallback_model_metadata(std::string_view model_name) {
  OllamaModelMetadata metadata;
  // Searches the whole name, tag included, whereas the family below keeps only the part before the
  // colon.
  metadata.context_size = default_context_for_family(model_name);
  // Without a colon `find` returns `npos`, and `substr` then keeps the whole name.
  metadata.family = std::string(model_name.substr(0, model_name.find(':')));
  metadata.parameter_size = "unknown";
  metadata.name = std::string(model_name);
  VL_WARN(kMetadataTarget, "Using fallback metadata for {}: context_size={}", model_name, metadata.context_size);
  return metadata;
}

}  // namespace velmora::ollama
