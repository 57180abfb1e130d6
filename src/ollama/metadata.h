// The context window of an Ollama model: asked of the server (`api/show`), taken from
// the reported model information, else from a `num_ctx` parameter of the modelfile,
// else from a table of model families; kept 300 seconds in a keyed cache.
//
// Log records go out under "app_lib::ollama::metadata".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "ollama/options.h"

namespace velmora::ollama {

// The context window used when nothing else tells one.
inline constexpr std::uint64_t DEFAULT_CONTEXT_SIZE = 4000;

struct OllamaModelMetadata {
  std::string name;            // the model name exactly as asked for
  std::string parameter_size;  // as the server reports it; "unknown" when derived from the name
  std::string family;          // as the server reports it; the name up to its first ':' when derived
  std::uint64_t context_size = 0;  // tokens

  bool operator==(const OllamaModelMetadata&) const = default;
};

// Lookups by cache key (`metadata_cache_key`), each served while it is younger than the
// lifetime. Entries are never evicted: an expired one stays until the next successful
// lookup of its key replaces it. Safe for concurrent use; the lock is held only to copy
// or insert one record.
class OllamaMetadataCache {
 public:
  explicit OllamaMetadataCache(std::chrono::seconds lifetime = std::chrono::seconds(300)) : lifetime_(lifetime) {}
  OllamaMetadataCache(const OllamaMetadataCache&) = delete;
  OllamaMetadataCache& operator=(const OllamaMetadataCache&) = delete;

  // A copy of the entry of `key` when it was inserted less than the lifetime before `now`.
  std::optional<OllamaModelMetadata> fresh(const std::string& key, std::chrono::steady_clock::time_point now) const;
  // Inserts or replaces the entry of `key`, stored at `now`.
  void insert(const std::string& key, OllamaModelMetadata metadata, std::chrono::steady_clock::time_point now);
  // How many keys have an entry, fresh or not.
  std::size_t size() const;

 private:
  struct Entry {
    OllamaModelMetadata metadata;
    std::chrono::steady_clock::time_point inserted;
  };
  const std::chrono::seconds lifetime_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide caches: the command's, and the one the summary service passes. They
// never share entries. They live until the process ends.
extern OllamaMetadataCache& COMMAND_CONTEXT_CACHE;
extern OllamaMetadataCache& SUMMARY_CONTEXT_CACHE;

// "<model>::<endpoint>" with the endpoint exactly as given, or "<model>::default".
std::string metadata_cache_key(const std::optional<std::string>& endpoint, std::string_view model_name);

// The context window of `model_name` on the server at `endpoint` (absent: the default
// local server, `options.default_endpoint`; an empty or blank text counts as given and
// is refused by the policy). A fresh cache entry answers without a request; a
// successful lookup, including the record derived from the name when the server
// answers with an error status, is inserted. Failures (policy, time-out after
// `options.show_timeout`, no connection, other transport errors, an unreadable answer)
// are texts and leave the cache as it was.
//
// Blocking: call from the runtime's blocking pool.
std::expected<OllamaModelMetadata, std::string> fetch_ollama_context_size(
    const std::optional<std::string>& endpoint, const std::string& model_name, OllamaMetadataCache& cache,
    const OllamaOptions& options = default_ollama_options());

// The value of the first "PARAMETER\s+num_ctx\s+(\d+)" of a modelfile (ASCII blanks and
// digits, case-sensitive), or nothing (also when it does not fit 64 bits).
std::optional<std::uint64_t> parse_num_ctx(std::string_view modelfile);

// The context size of the first family (codellama, llama, mistral, phi, qwen, gemma,
// deepseek, neural-chat) found in the lower-cased subject, or 4000.
std::uint64_t default_context_for_family(std::string_view subject);

// The record derived from the name alone: the family default of the name, family the
// name up to its first ':', parameter size "unknown". Logs a warning.
OllamaModelMetadata fallback_model_metadata(std::string_view model_name);

}  // namespace velmora::ollama
