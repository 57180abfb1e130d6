/*
 * Multiplies a time limit by a factor read from the environment at the first call and then kept.
 */
#include "support/time_scale.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmora::testing {

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout) {
  static const int factor = [] {
    const char* text = std::getenv("VELMORA_TEST_TIME_SCALE");
    int value = 1;
    if (!text) return 1;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    // The whole text must be a number: "2" gives 2, while "2x" and "0" give 1.
    return ec == std::errc() && *end == '\0' && value > 0 ? value : 1;
  }();
  return timeout * factor;
}

}  // namespace velmora::testing
