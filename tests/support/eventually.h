// Waiting for something another thread or process brings about, by looking again and
// again.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

// Whether `check` holds within `timeout`, looked at every `poll` (and once more at the end).
template <class F>
bool eventually(F check, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(poll);
  }
  return check();
}

}  // namespace velmora::testing
