// How many tokens the context of one generation holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace velmora::llama_helper {

// Context sizes are rounded up to this many tokens.
inline constexpr std::uint32_t kContextGranularity = 256;

struct ContextPlan {
  std::uint32_t n_ctx = 0;  // tokens the generation may fill, prompt included
  std::uint32_t cap = 0;    // the most it could have been (model and request limits)
};

// The prompt's tokens plus `max_tokens`, rounded up to kContextGranularity, but at most
// the cap: the model's trained context (`n_ctx_train`, ignored when not positive) and
// the request's `context_size` (no limit of its own when absent). A prompt of at least
// the cap leaves no room to answer: "Prompt is {n} tokens; the context holds {cap}".
// REQUIRES: n_prompt > 0, max_tokens > 0.
std::expected<ContextPlan, std::string> plan_context(std::int64_t n_prompt, std::int32_t max_tokens,
                                                     std::int32_t n_ctx_train,
                                                     std::optional<std::uint32_t> context_size);

}  // namespace velmora::llama_helper
