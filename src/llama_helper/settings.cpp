/*
 * Works out the thread count and reads the seed text.
 */
#include "llama_helper/settings.h"

#include <sched.h>

#include <charconv>
#include <cstring>
#include <thread>

namespace velmora::llama_helper {

int chosen_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the system's mask is larger than `cpu_set_t`; the hardware count then
  // stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

std::optional<std::uint32_t> parse_seed(const char* text) {
  if (!text || !*text) return std::nullopt;
  const char* end = text + std::strlen(text);
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text, end, value);
  // "12x" stops before the end, and "4294967296" overflows; both are refused.
  if (ec != std::errc() || ptr != end || value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}

}  // namespace velmora::llama_helper
