/*
 * Supplies the real clock, reading the standard library's wall and monotonic clocks.
 */
#include "core/clock.h"

namespace velmora::core {
namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<Clock> system_clock() {
  // Created once, on the first call, and shared by later callers.
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace velmora::core
