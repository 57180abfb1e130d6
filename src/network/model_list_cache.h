// The hosted providers' model lists kept between list requests: one cache each for
// OpenAI, Anthropic and Groq, and the operation that empties one when the provider's
// key changes.
//
// A cache holds nothing or one list (the JSON array of result records that the list
// command answers) with the monotonic instant at which it was stored. It is not keyed
// by anything: whoever changes a provider's key empties that provider's cache so that
// the next list request fetches with the new key. All members are safe for concurrent
// use; locks are held only to copy or replace the content, never across a request.
#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "core/json.h"

namespace velmora::network {

class ModelListCache {
 public:
  struct Entry {
    core::Json models;  // the stored list
    std::chrono::steady_clock::time_point stored_at;
  };

  ModelListCache() = default;
  ModelListCache(const ModelListCache&) = delete;
  ModelListCache& operator=(const ModelListCache&) = delete;

  // A copy of the stored list when fewer than `max_age` whole seconds have passed
  // between its storing and `now`; otherwise nothing (a stale list stays stored).
  std::optional<core::Json> fresh_list(std::chrono::steady_clock::time_point now,
                                       std::chrono::seconds max_age) const;
  // Replaces the content with `models`, stored at `now`.
  void store(core::Json models, std::chrono::steady_clock::time_point now);
  // Empties the cache.
  void clear();
  // A copy of the content, fresh or not.
  std::optional<Entry> entry() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<Entry> entry_;
};

// How long a stored list is served.
inline constexpr std::chrono::seconds kModelListFreshFor{300};

// The process-wide caches, empty at start; they live until the process ends.
extern ModelListCache& OPENAI_MODELS_CACHE;
extern ModelListCache& ANTHROPIC_MODELS_CACHE;
extern ModelListCache& GROQ_MODELS_CACHE;

// Empties the cache of "openai", "claude" or "groq" and logs (info) "OpenAI models
// cache cleared", "Anthropic models cache cleared" or "Groq models cache cleared"
// (target "app_lib::api::api"); any other provider id does nothing. Never fails.
void clear_provider_model_cache(std::string_view provider);

}  // namespace velmora::network
