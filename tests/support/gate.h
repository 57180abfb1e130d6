// A gate that holds one side of a race at an exact point. Once open it stays open.
//
// The held side calls `pass` where it must stop: it says it has arrived and waits until
// the gate opens. The test waits for that arrival (`wait_arrival`), does what must happen
// meanwhile, and opens the gate. A gate that is only opened and waited for (`open`,
// `wait` or `wait_open`) is a one-shot latch.
//
// Copies share one door, so that a handler on another thread may keep its copy past the
// test's own scope. `pass` and `wait` have no time limit: every gate a test closes on
// another thread is opened again (see `OpenAtExit`). The limits of `wait_arrival` and
// `wait_open` are there only so that a test whose code never gets there fails instead of
// hanging; a passing test never reaches them. Safe for any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "support/time_scale.h"

namespace velmora::testing {

class Gate {
 public:
  // Lets every thread waiting in `pass` or `wait` through, and every later one.
  void open() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->changed.notify_all();
  }
  // Marks the arrival, then waits until the gate is open (at once when it is).
  void pass() const {
    std::unique_lock lock(state_->mutex);
    state_->arrived = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->open; });
  }
  // Waits until the gate is open, without a limit.
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->open; });
  }
  // Waits until a thread has arrived at `pass`; false when none did within `limit`
  // (stretched by VELMORA_TEST_TIME_SCALE).
  bool wait_arrival(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, scaled(limit), [this] { return state_->arrived; });
  }
  // Waits until the gate is open; false when it stayed shut for `limit` (stretched).
  bool wait_open(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, scaled(limit), [this] { return state_->open; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Opens its gate when it goes away: declared after the server or thread that waits at
// the gate, it lets that side finish even when the test stops at a failed assertion.
class OpenAtExit {
 public:
  explicit OpenAtExit(Gate gate) : gate_(std::move(gate)) {}
  ~OpenAtExit() { gate_.open(); }
  OpenAtExit(const OpenAtExit&) = delete;
  OpenAtExit& operator=(const OpenAtExit&) = delete;

 private:
  Gate gate_;
};

}  // namespace velmora::testing
