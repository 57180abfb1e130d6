// What the meeting detector reaches of the machine and the runtime: the process list,
// timers and the blocking pool. The program uses this system's (`/proc`, the runtime's
// timer thread and blocking pool); tests install fakes that fire when the test moves
// its clock and run the work on the test's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app_handle.h"
#include "platform/processes/process_list.h"

namespace velmora::background_recorder {

class DetectorScheduler {
 public:
  virtual ~DetectorScheduler() = default;
  // Runs `work` once after `delay`; `work` must only hand on (it may run on a timer
  // thread). Answers the timer's cancellation (safe to call more than once, also after
  // it fired). A delay past the clock's range never fires.
  virtual std::function<void()> schedule_after(std::chrono::steady_clock::duration delay,
                                               std::function<void()> work) = 0;
  // Runs `work` where it may block (a cycle loads files and awaits window requests).
  virtual void run_blocking(std::function<void()> work) = 0;
};

// The runtime's `schedule_after` and `spawn_blocking`.
std::shared_ptr<DetectorScheduler> runtime_scheduler(core::Runtime& runtime);

struct DetectorPlatform {
  std::shared_ptr<platform::ProcessList> processes;
  std::shared_ptr<DetectorScheduler> scheduler;
};

// Managed state: the detector's platform (this system's unless a test installs fakes).
class DetectorPlatformHolder {
 public:
  void install(DetectorPlatform platform);
  DetectorPlatform current() const;

 private:
  mutable std::mutex mutex_;
  DetectorPlatform platform_;
};

// The platform of `app`: its holder's members, this system's where they are null.
DetectorPlatform detector_platform_of(core::AppHandle& app);

}  // namespace velmora::background_recorder
