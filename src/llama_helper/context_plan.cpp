/*
 * Sizes a context for the prompt plus its output, within the model's and the caller's limits.
 */
#include "llama_helper/context_plan.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace velmora::llama_helper {

std::expected<ContextPlan, std::string> plan_context(std::int64_t n_prompt, std::int32_t max_tokens,
                                                     std::int32_t n_ctx_train,
                                                     std::optional<std::uint32_t> context_size) {
  std::int64_t cap = std::numeric_limits<std::uint32_t>::max();
  if (n_ctx_train > 0) cap = std::min<std::int64_t>(cap, n_ctx_train);
  if (context_size) cap = std::min<std::int64_t>(cap, *context_size);
  // Equality is refused too, as it would leave no room for output.
  if (n_prompt >= cap) return std::unexpected(fmt::format("Prompt is {} tokens; the context holds {}", n_prompt, cap));
  std::int64_t wanted = n_prompt + max_tokens;
  // Rounds up: with a granularity of 256, 1100 becomes 1280. The cap is applied afterwards, so the
  // result may be no multiple.
  wanted = (wanted + kContextGranularity - 1) / kContextGranularity * kContextGranularity;
  return ContextPlan{static_cast<std::uint32_t>(std::min(wanted, cap)), static_cast<std::uint32_t>(cap)};
}

}  // namespace velmora::llama_helper
