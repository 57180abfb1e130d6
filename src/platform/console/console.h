// The process's own console window, for the console commands.
//
// On this platform a desktop program owns no console window: it may have been started
// from a terminal, but that terminal is not the program's to show or hide, and none can
// be created for it. `system_console()` reports exactly that; `FakeConsole` behaves like
// a platform where a process can own, show, hide and create a console window.
#pragma once

#include <memory>
#include <mutex>

namespace velmora::platform {

class Console {
 public:
  virtual ~Console() = default;
  // Whether the process has a console window, shown or hidden. Safe from any thread.
  virtual bool has_window() = 0;
  // Shows / hides the console window; no effect when there is none.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Creates a console window for the process (visible at once). False when none can be
  // created (also when one exists already).
  virtual bool allocate() = 0;
};

// The console of this process on this platform.
std::shared_ptr<Console> system_console();

// An in-memory console for tests.
class FakeConsole final : public Console {
 public:
  explicit FakeConsole(bool can_allocate = true) : can_allocate_(can_allocate) {}
  bool has_window() override;
  void show() override;
  void hide() override;
  bool allocate() override;
  bool visible() const;

 private:
  mutable std::mutex mutex_;
  bool can_allocate_;
  bool exists_ = false;
  bool visible_ = false;
};

}  // namespace velmora::platform
