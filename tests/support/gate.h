// A gate that holds one side of a race at an exact point.
//
// The held side calls `pass` where it must stop: it says it has arrived and waits until
// the gate opens. The test waits for that arrival (`wait_arrival`), does what must happen
// meanwhile, and opens the gate. A gate that is only opened and waited for
// (`open`, `wait_open`) is a one-shot latch.
//
// The waits have limits only so that a test whose code never gets there fails instead
// of hanging; a passing test never reaches them. Safe for any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::testing {

class Gate {
 public:
  // Marks the arrival, then waits until the gate is open (at once when it is).
  void pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Waits until a thread has arrived at `pass`; false when none did within `limit`.
  bool wait_arrival(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_; });
  }
  // Lets every thread waiting in `pass` through, and every later one.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the gate is open; false when it stayed shut for `limit`.
  bool wait_open(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace velmora::testing
