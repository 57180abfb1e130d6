/*
 * Holds the live state of one recording: its flags, clock times, devices, capture sender and error
 * counts. `start` opens a run, `pause` and `resume` keep the sum of paused time, and `stop` ends
 * capture while leaving times and callbacks readable until `cleanup` clears them. Errors come in
 * through `report_error`, which may itself call `stop` and then run the policy callback so that
 * the rest of the recording is ended too.
 */
#include "audio/recording_state.h"

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingStateTarget = "app_lib::audio::recording_state";

double to_seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

RecordingState::RecordingState(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = core::system_clock();
}

void RecordingState::start() {
  is_recording.exchange(true);
  start_time.set(clock_->steady_now());
  error_count.store(0);
  recoverable_error_count.store(0);
  last_error.set(std::nullopt);
}

// An error that is not recoverable stops capture at once; others stop it when a count goes past
// its limit. The comparisons are strict, so with a limit of 10 the 11th error would stop it. The
// total counts both sorts.
void RecordingState::report_error(AudioErrorKind kind) {
  const std::uint32_t total = error_count.fetch_add(1) + 1;
  bool stopped = false;
  if (!is_recoverable(kind)) {
    VL_ERROR(kRecordingStateTarget, "Non-recoverable audio error: {}", to_string(kind));
    stop();
    stopped = true;
  } else {
    const std::uint32_t recoverable = recoverable_error_count.fetch_add(1) + 1;
    VL_WARN(kRecordingStateTarget, "Recoverable audio error ({}): {}", recoverable, to_string(kind));
    if (recoverable > kMaxRecoverableErrors) {
      VL_ERROR(kRecordingStateTarget, "Too many recoverable errors ({}), stopping recording", recoverable);
      stop();
      stopped = true;
    }
  }
  last_error.set(kind);
  {
    // The guard is held while the callback runs, so the callback must not replace
    // `error_callback`, which `cleanup` does.
    auto callback = error_callback.lock();
    if (*callback) (*callback)(kind);
  }
  if (total > kMaxTotalErrors) {
    VL_ERROR(kRecordingStateTarget, "Too many total audio errors ({}), stopping recording", total);
    stop();
    stopped = true;
  }
  // Capture has ended; the rest of the recording ends the way a stop ends it.
  if (stopped && !stopped_by_policy_.exchange(true)) {
    auto ended = policy_stop_callback.get();
    if (ended) ended();
  }
}

void RecordingState::stop() {
  // The flag drops first, so that `pause` and `resume` are refused while the rest is cleared.
  // Calling `stop` again is harmless, and `report_error` can do so within one call.
  is_recording.exchange(false);
  is_paused.exchange(false);
  pause_start.set(std::nullopt);
  // Taken out under the lock, released after it: the pipeline sees the end of the
  // capture channel once every other copy of the sender is gone too.
  audio_sender.take().close();
  microphone_device.set(nullptr);
  system_device.set(nullptr);
  reconnect_target.set(std::nullopt);
  VL_INFO(kRecordingStateTarget, "Recording stopped, device references cleared");
}

void RecordingState::cleanup() {
  stop();
  is_reconnecting.exchange(false);
  reconnect_target.set(std::nullopt);
  VL_INFO(kRecordingStateTarget, "Stopped reconnection attempt");
  microphone_device.set(nullptr);
  system_device.set(nullptr);
  reconnect_target.set(std::nullopt);
  audio_sender.take().close();
  last_error.set(std::nullopt);
  error_callback.set(nullptr);
  stream_lost_callback.set(nullptr);
  policy_stop_callback.set(nullptr);
  chunk_stats.set(ChunkStats{});
  start_time.set(std::nullopt);
  pause_start.set(std::nullopt);
  total_pause.set(std::chrono::nanoseconds::zero());
  error_count.store(0);
  recoverable_error_count.store(0);
}

// Counts pauses too, and goes on growing after `stop`, since only `cleanup` removes the start
// time.
std::optional<double> RecordingState::elapsed_seconds() const {
  auto started = start_time.get();
  if (!started) return std::nullopt;
  return to_seconds(clock_->steady_now() - *started);
}

std::expected<void, std::string> RecordingState::pause() {
  if (!is_recording.load()) return std::unexpected("Cannot pause when not recording");
  bool was_paused = false;
  // The compare-and-exchange lets one of two simultaneous callers win, so the start of the pause
  // is not overwritten by the loser.
  if (!is_paused.compare_exchange_strong(was_paused, true)) return std::unexpected("Recording is already paused");
  pause_start.set(clock_->steady_now());
  VL_INFO(kRecordingStateTarget, "Recording paused");
  return {};
}

std::expected<void, std::string> RecordingState::resume() {
  if (!is_recording.load()) return std::unexpected("Cannot resume when not recording");
  if (!is_paused.load()) return std::unexpected("Recording is not paused");
  // Taking the start out of its slot means that a pause is added to the total once, even if two
  // threads resume together.
  if (auto began = pause_start.take()) {
    const auto paused = clock_->steady_now() - *began;
    {
      auto total = total_pause.lock();
      *total += std::chrono::duration_cast<std::chrono::nanoseconds>(paused);
    }
    VL_INFO(kRecordingStateTarget, "Recording resumed after pause of {:.2f}s", to_seconds(paused));
  }
  is_paused.exchange(false);
  return {};
}

double RecordingState::total_pause_seconds() const { return to_seconds(total_pause.get()); }

// Subtracts finished pauses and the one under way. Started 100 s ago, with 20 s of finished pauses
// and a pause begun 10 s ago, it gives 100 - 20 - 10 = 70. Five seconds later it is 105 - 20 - 15,
// still 70, so the value stands still during a pause.
std::optional<double> RecordingState::active_seconds() const {
  auto started = start_time.get();
  if (!started) return std::nullopt;
  // One reading of the clock serves both subtractions; two readings would make the paused value
  // drift.
  const auto now = clock_->steady_now();
  double active = to_seconds(now - *started) - total_pause_seconds();
  if (is_paused.load()) {
    if (auto began = pause_start.get()) active -= to_seconds(now - *began);
  }
  return active;
}

}  // namespace velmora::audio
