/*
 * Connects the detector to the runtime's timers and blocking pool, and fills gaps in the installed
 * platform with this system's own parts. Each null member is filled separately, so a test can
 * replace the scheduler alone and still read the real process list.
 */
#include "background_recorder/detector_platform.h"

namespace velmora::background_recorder {
namespace {

class RuntimeScheduler final : public DetectorScheduler {
 public:
  explicit RuntimeScheduler(core::Runtime& runtime) : runtime_(runtime) {}

  std::function<void()> schedule_after(std::chrono::steady_clock::duration delay,
                                       std::function<void()> work) override {
    // Ten years stand for "never": a deadline that far off is never reached.
    if (delay > std::chrono::hours(24 * 365 * 10)) return [] {};
    auto timer = runtime_.schedule_after(delay, std::move(work));
    return [timer]() mutable { timer.cancel(); };
  }

  void run_blocking(std::function<void()> work) override { (void)runtime_.spawn_blocking(std::move(work)); }

 private:
  // Held by reference, so the runtime must outlive this scheduler and whoever still shares it.
  core::Runtime& runtime_;
};

}  // namespace

std::shared_ptr<DetectorScheduler> runtime_scheduler(core::Runtime& runtime) {
  return std::make_shared<RuntimeScheduler>(runtime);
}

void DetectorPlatformHolder::install(DetectorPlatform platform) {
  std::lock_guard lock(mutex_);
  platform_ = std::move(platform);
}

// Answers a copy, so the caller's shared pointers stay valid when install() replaces the platform
// meanwhile.
DetectorPlatform DetectorPlatformHolder::current() const {
  std::lock_guard lock(mutex_);
  return platform_;
}

DetectorPlatform detector_platform_of(core::AppHandle& app) {
  DetectorPlatform platform;
  if (auto holder = app.state.get<DetectorPlatformHolder>()) platform = holder->current();
  if (!platform.processes) {
    // Built once, on first need, and then shared by later callers.
    static const auto system = std::make_shared<platform::LinuxProcessList>();
    platform.processes = system;
  }
  if (!platform.scheduler) platform.scheduler = runtime_scheduler(*app.runtime);
  return platform;
}

}  // namespace velmora::background_recorder
