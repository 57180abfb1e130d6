/*
 * Keeps one model list per hosted provider in memory, so that repeated list requests can be
 * answered without asking the provider again. Readers share the lock and get copies, while store
 * and clear swap the content under an exclusive lock. Age is judged only on reading, against the
 * time the caller passes in.
 */
#include "network/model_list_cache.h"

#include <mutex>
#include <utility>

#include "core/log.h"

namespace velmora::network {

std::optional<core::Json> ModelListCache::fresh_list(std::chrono::steady_clock::time_point now,
                                                     std::chrono::seconds max_age) const {
  std::shared_lock lock(mutex_);
  if (!entry_) return std::nullopt;
  // The cast drops fractions: at a max_age of 300, an age of 299.9 seconds counts as 299 and is
  // fresh, while 300.0 is stale.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - entry_->stored_at);
  if (elapsed >= max_age) return std::nullopt;
  return entry_->models;
}

void ModelListCache::store(core::Json models, std::chrono::steady_clock::time_point now) {
  // After the swap this holds the old list, which is freed once the lock is released, so readers
  // do not wait for that.
  std::optional<Entry> replaced(Entry{std::move(models), now});
  {
    std::unique_lock lock(mutex_);
    std::swap(entry_, replaced);
  }
}

void ModelListCache::clear() {
  std::optional<Entry> dropped;
  {
    std::unique_lock lock(mutex_);
    std::swap(entry_, dropped);
  }
}

std::optional<ModelListCache::Entry> ModelListCache::entry() const {
  std::shared_lock lock(mutex_);
  return entry_;
}

// Never destroyed, so that a task still running while the process ends finds them.
ModelListCache& OPENAI_MODELS_CACHE = *new ModelListCache();
ModelListCache& ANTHROPIC_MODELS_CACHE = *new ModelListCache();
ModelListCache& GROQ_MODELS_CACHE = *new ModelListCache();

void clear_provider_model_cache(std::string_view provider) {
  if (provider == "openai") {
    OPENAI_MODELS_CACHE.clear();
    VL_INFO("app_lib::api::api", "OpenAI models cache cleared");
  } else if (provider == "claude") {
    ANTHROPIC_MODELS_CACHE.clear();
    VL_INFO("app_lib::api::api", "Anthropic models cache cleared");
  } else if (provider == "groq") {
    GROQ_MODELS_CACHE.clear();
    VL_INFO("app_lib::api::api", "Groq models cache cleared");
  }
}

}  // namespace velmora::network
