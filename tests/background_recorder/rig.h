// A back end for the background-recording tests: its own data folder, a clock that
// moves when told, a recording event sink, the fake window layer ("main" only, unless
// told otherwise), counting tray and notification fakes and a fake recording control.
#pragma once

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/detector_platform.h"
#include "background_recorder/recording_control.h"
#include "background_recorder/recording_end.h"
#include "background_recorder/settings.h"
#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "notifications/recording_notifier.h"
#include "platform/store/store.h"
#include "platform/tray/tray_refresher.h"
#include "platform/windows/window_layer_holder.h"
#include "support/temp_dir.h"

namespace velmora::background_recorder::testing {

// Recording control without devices: `start` and `shutdown` flip the flag, or fail with
// a set text, or wait until released (`hold_start`, `hold_shutdown`); a start while one
// is held is refused as recording control refuses it. A shutdown that stops the
// recording tells the stop listeners, as the stop sequence does.
class FakeRecordingControl final : public RecordingControl {
 public:
  std::expected<void, std::string> start(core::AppHandle&, const std::string& meeting_name) override {
    std::unique_lock lock(mutex_);
    started_.push_back(meeting_name);
    if (start_failure_) return std::unexpected(*start_failure_);
    if (recording_ || start_in_progress_) return std::unexpected(std::string("Recording already in progress"));
    start_in_progress_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_start_; });
    start_in_progress_ = false;
    recording_ = true;
    return {};
  }
  std::expected<audio::StopOutcome, std::string> shutdown(core::AppHandle&, const std::string& save_path) override {
    audio::StopOutcome outcome;
    {
      std::unique_lock lock(mutex_);
      save_paths_.push_back(save_path);
      ++shutdowns_in_progress_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_; });
      --shutdowns_in_progress_;
      if (shutdown_failure_) return std::unexpected(*shutdown_failure_);
      if (!recording_) return outcome;
      recording_ = false;
      outcome.save_failure = save_failure_;
    }
    notify_stop_listeners();
    return outcome;
  }
  bool is_recording() const override {
    std::lock_guard lock(mutex_);
    return recording_;
  }
  audio::RecordingStopListening listen_for_stops(std::function<void()> listener) override {
    std::lock_guard lock(listeners_->mutex);
    const std::uint64_t id = listeners_->next++;
    listeners_->calls.emplace(id, std::move(listener));
    // The registration may outlive this control (both sit in the application's state).
    return audio::RecordingStopListening([weak = std::weak_ptr<StopListeners>(listeners_), id] {
      if (auto listeners = weak.lock()) {
        std::lock_guard lock(listeners->mutex);
        listeners->calls.erase(id);
      }
    });
  }

  void set_recording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
  }
  void fail_start(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    start_failure_ = std::move(text);
  }
  void fail_shutdown(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    shutdown_failure_ = std::move(text);
  }
  // Later stops of a recording stop it, but say that its files could not be saved.
  void fail_save(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    save_failure_ = std::move(text);
  }
  // Starts wait from now on until `release_start`.
  void hold_start() {
    std::lock_guard lock(mutex_);
    hold_start_ = true;
  }
  void release_start() {
    std::lock_guard lock(mutex_);
    hold_start_ = false;
    cv_.notify_all();
  }
  // Waits until a start is waiting in `hold_start`.
  bool wait_for_held_start(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return start_in_progress_; });
  }
  // Shutdowns wait from now on until `release`.
  void hold_shutdown() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    cv_.notify_all();
  }
  // Waits until a shutdown is waiting in `hold_shutdown`.
  bool wait_for_held_shutdown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return shutdowns_in_progress_ > 0; });
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> save_paths() const {
    std::lock_guard lock(mutex_);
    return save_paths_;
  }
  std::size_t stop_listeners() const {
    std::lock_guard lock(listeners_->mutex);
    return listeners_->calls.size();
  }

 private:
  struct StopListeners {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> calls;
    std::uint64_t next = 1;
  };
  void notify_stop_listeners() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(listeners_->mutex);
      for (const auto& [id, call] : listeners_->calls) calls.push_back(call);
    }
    for (const auto& call : calls) call();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool recording_ = false;
  bool start_in_progress_ = false;
  bool hold_start_ = false;
  bool hold_ = false;
  std::shared_ptr<StopListeners> listeners_ = std::make_shared<StopListeners>();
  int shutdowns_in_progress_ = 0;
  std::optional<std::string> start_failure_, shutdown_failure_, save_failure_;
  std::vector<std::string> started_, save_paths_;
};

// Timers on the rig's clock: they fire, in order of their deadlines, when the test
// advances the clock; work handed to the blocking pool runs at once on the test's thread.
class FakeScheduler final : public DetectorScheduler {
 public:
  explicit FakeScheduler(std::shared_ptr<core::FakeClock> clock) : clock_(std::move(clock)) {}

  std::function<void()> schedule_after(std::chrono::steady_clock::duration delay,
                                       std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    auto cancelled = std::make_shared<bool>(false);
    const auto now = clock_->steady_now();
    const auto due = delay > (Instant::max() - now) ? Instant::max() : now + delay;
    timers_.push_back({due, next_++, std::move(work), cancelled});
    return [this, cancelled] {
      std::lock_guard lock(mutex_);
      *cancelled = true;
    };
  }
  void run_blocking(std::function<void()> work) override { work(); }

  // Moves the clock by `by`, firing every timer that falls due on the way.
  void advance(std::chrono::steady_clock::duration by) {
    const auto target = clock_->steady_now() + by;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [](const Timer& t) { return *t.cancelled; });
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
          return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (next == timers_.end() || next->due > target) break;
        if (next->due > clock_->steady_now()) clock_->advance(next->due - clock_->steady_now());
        work = std::move(next->work);
        timers_.erase(next);
      }
      work();
    }
    if (target > clock_->steady_now()) clock_->advance(target - clock_->steady_now());
  }
  // Drops every timer unfired. A pending timer's work holds the scheduler (as the real
  // one's does), so the rig drops them at its end to let both be freed.
  void drop_all() {
    std::vector<Timer> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(timers_);
    }
  }
  // Timers neither fired nor cancelled.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !*t.cancelled; }));
  }

 private:
  struct Timer {
    Instant due;
    std::uint64_t seq;
    std::function<void()> work;
    std::shared_ptr<bool> cancelled;
  };
  std::shared_ptr<core::FakeClock> clock_;
  mutable std::mutex mutex_;
  std::vector<Timer> timers_;
  std::uint64_t next_ = 0;
};

// A process list that counts its snapshots.
class CountingProcessList final : public platform::ProcessList {
 public:
  std::expected<std::vector<std::string>, std::string> process_names() override {
    std::lock_guard lock(mutex_);
    ++snapshots_;
    return names_;
  }
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }
  std::size_t snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::size_t snapshots_ = 0;
};

struct Rig {
  explicit Rig(std::vector<std::string> windows_at_start = {"main"})
      : windows(std::make_shared<platform::FakeWindowLayer>(std::move(windows_at_start))) {
    app.paths = core::AppPaths::rooted_at(dir.path());
    app.clock = clock;
    app.events = events;
    app.state.try_manage(state);
    auto holder = std::make_shared<platform::WindowLayerHolder>();
    holder->install(windows);
    app.state.try_manage(holder);
    auto control_holder = std::make_shared<RecordingControlHolder>();
    control_holder->install(control);
    app.state.try_manage(control_holder);
    app.state.try_manage(std::make_shared<platform::TrayRefresherHolder>(tray));
    app.state.try_manage(std::make_shared<notifications::RecordingNotifierHolder>(notifier));
    auto detector = std::make_shared<DetectorPlatformHolder>();
    detector->install({processes, scheduler});
    app.state.try_manage(detector);
    follow_recording_stops(app);
  }
  ~Rig() { scheduler->drop_all(); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Stores `settings` as the settings command would.
  void store_settings(const BackgroundRecordingSettings& settings) {
    auto store = platform::store::open_store(dir.path(), kSettingsStoreFile);
    (*store)->set(kSettingsStoreKey, core::Json(settings));
    (void)(*store)->save();
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->events()) names.push_back(e.name);
    return names;
  }

  velmora::testing::TempDir dir;
  core::AppHandle app;
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)));  // 2026-01-01T00:00:00Z
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<BackgroundRecorderState> state = std::make_shared<BackgroundRecorderState>();
  std::shared_ptr<platform::FakeWindowLayer> windows;
  std::shared_ptr<FakeRecordingControl> control = std::make_shared<FakeRecordingControl>();
  std::shared_ptr<platform::CountingTrayRefresher> tray = std::make_shared<platform::CountingTrayRefresher>();
  std::shared_ptr<notifications::FakeRecordingNotifier> notifier =
      std::make_shared<notifications::FakeRecordingNotifier>();
  std::shared_ptr<CountingProcessList> processes = std::make_shared<CountingProcessList>();
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
};

}  // namespace velmora::background_recorder::testing
