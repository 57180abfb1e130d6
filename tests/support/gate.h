// A door that threads wait at until the test opens it: holds one side of a race at
// an exact point. Once open it stays open.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::testing {

// Copies share one door, so that a handler on another thread may keep its copy past
// the test's own scope. Waiting has no time limit: every gate a test closes on another
// thread is opened again (see `OpenAtExit`).
class Gate {
 public:
  void open() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->open; });
  }
  bool is_open() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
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
