/*
 * Checks how long a cached model list is served and which cache a provider name empties. Callers
 * pass the time in, so ages are exact and nothing sleeps. The provider caches are shared globals,
 * so the second test empties them when it ends.
 */
#include "network/model_list_cache.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

TEST(ModelListCache, ServesAListForFewerThanItsAgeInWholeSeconds) {
  network::ModelListCache cache;
  const auto stored = std::chrono::steady_clock::time_point{} + 1000s;
  EXPECT_FALSE(cache.fresh_list(stored, network::kModelListFreshFor));

  const core::Json list = core::Json::array({{{"id", "gpt-4o"}}});
  cache.store(list, stored);
  // The limit itself is already stale: 299,999 ms is served, 300,000 ms is not.
  const std::pair<std::chrono::milliseconds, bool> cases[] = {
      {0ms, true}, {299'999ms, true}, {300'000ms, false}, {900'000ms, false}};
  for (const auto& [age, fresh] : cases) {
    auto served = cache.fresh_list(stored + age, network::kModelListFreshFor);
    EXPECT_EQ(served.has_value(), fresh) << age.count() << " ms";
    if (served) {
      EXPECT_EQ(*served, list);
    }
  }
  // A stale list stays until it is replaced or emptied.
  ASSERT_TRUE(cache.entry());
  EXPECT_EQ(cache.entry()->stored_at, stored);
  // Storing replaces the time too: at 401 s the new list is 1 s old. An empty array still counts
  // as a list.
  cache.store(core::Json::array(), stored + 400s);
  EXPECT_EQ(cache.fresh_list(stored + 401s, network::kModelListFreshFor), core::Json::array());
  cache.clear();
  EXPECT_FALSE(cache.entry());
}

TEST(ModelListCache, ClearingTouchesOnlyTheNamedProvidersCache) {
  struct Case {
    const char* provider;
    network::ModelListCache* emptied;  // null: none
  };
  // Names match exactly: "claude" empties the Anthropic cache, "anthropic" and "OpenAI" empty
  // nothing.
  const Case cases[] = {{"openai", &network::OPENAI_MODELS_CACHE},   {"claude", &network::ANTHROPIC_MODELS_CACHE},
                        {"groq", &network::GROQ_MODELS_CACHE},       {"anthropic", nullptr},
                        {"OpenAI", nullptr},                         {"openrouter", nullptr},
                        {"ollama", nullptr},                         {"", nullptr}};
  network::ModelListCache* all[] = {&network::OPENAI_MODELS_CACHE, &network::ANTHROPIC_MODELS_CACHE,
                                    &network::GROQ_MODELS_CACHE};
  for (const auto& c : cases) {
    for (auto* cache : all) cache->store(core::Json::array(), std::chrono::steady_clock::now());
    network::clear_provider_model_cache(c.provider);
    // For a null entry no address matches, so all caches must still be filled.
    for (auto* cache : all) EXPECT_EQ(!cache->entry(), cache == c.emptied) << c.provider;
  }
  for (auto* cache : all) cache->clear();
}

}  // namespace
