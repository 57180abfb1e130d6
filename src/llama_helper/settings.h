// What the helper reads from its environment at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::llama_helper {

// Environment variable with the program's idle time-out in seconds. The helper only
// logs it: the program stops an idle helper itself.
inline constexpr const char* kIdleTimeoutEnv = "LLAMA_IDLE_TIMEOUT";
// Environment variable with a fixed seed (decimal, 0 to 4294967294) for the random draw.
inline constexpr const char* kSeedEnv = "VELMORA_LLAMA_SEED";

// The CPUs this process may run on (its affinity mask), at least 1.
int chosen_threads();

// A seed text read as a decimal 32-bit number below 0xFFFFFFFF (which means "random");
// nullopt for anything else.
std::optional<std::uint32_t> parse_seed(const char* text);

}  // namespace velmora::llama_helper
