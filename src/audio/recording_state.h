// The state shared by everything that takes part in one running recording: flags, start
// and pause times, the devices of the running streams, the sender through which capture
// callbacks reach the pipeline, chunk statistics, and the error counters with the policy
// that stops a recording.
//
// One `RecordingState` is made per recording and shared through `std::shared_ptr`.
// Every member is safe for concurrent use: the flags and counters are atomics, every
// other field sits behind its own lock (`core::Guarded`). No operation here holds two of
// those locks at once. Code that takes the `chunk_stats` lock while holding the
// `audio_sender` lock must never do the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_error_kind.h"
#include "audio/devices/audio_device.h"
#include "audio/audio_chunk.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/guarded.h"

namespace velmora::audio {

struct ChunkStats {
  std::uint64_t chunks_sent = 0;
  std::optional<std::chrono::steady_clock::time_point> last_chunk_time;
};

// A device being reconnected and the role of its stream.
struct ReconnectTarget {
  std::shared_ptr<const AudioDevice> device;
  DeviceType role = DeviceType::Microphone;
};

class RecordingState {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using ErrorCallback = std::function<void(AudioErrorKind)>;

  // Limits of the error policy: stop from the tenth recoverable error on, and from the
  // fifteenth error of any kind on.
  static constexpr std::uint32_t kMaxRecoverableErrors = 9;
  static constexpr std::uint32_t kMaxTotalErrors = 14;

  // `clock` supplies the monotonic time for start, pause and chunk times.
  explicit RecordingState(std::shared_ptr<core::Clock> clock = core::system_clock());
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  std::atomic<bool> is_recording{false};
  std::atomic<bool> is_paused{false};  // set only while is_recording
  core::Guarded<std::optional<TimePoint>> start_time;
  core::Guarded<std::optional<TimePoint>> pause_start;  // present exactly while paused
  core::Guarded<std::chrono::nanoseconds> total_pause{std::chrono::nanoseconds::zero()};
  core::Guarded<std::shared_ptr<const AudioDevice>> microphone_device;  // null: none
  core::Guarded<std::shared_ptr<const AudioDevice>> system_device;      // null: none
  core::Guarded<std::optional<ReconnectTarget>> reconnect_target;
  std::atomic<bool> is_reconnecting{false};
  // The capture channel's sender; a detached (default) sender means none.
  core::Guarded<core::Sender<AudioChunk>> audio_sender;
  core::Guarded<ChunkStats> chunk_stats;
  // Called with every reported error, under its lock: it must not report errors itself.
  core::Guarded<ErrorCallback> error_callback;
  // Called on the capture thread of a stream that has failed while it ran (its device
  // gone, the stream broken), once per stream, with the stream's role and under its lock:
  // it must return quickly and must not take `RECORDING_MANAGER` or stop streams.
  core::Guarded<std::function<void(DeviceType)>> stream_lost_callback;
  // Called once, the first time the error policy stops the recording (after the error
  // callback of that report): capture has ended, and whoever owns the recording ends the
  // rest of it from here, as a stop would. Runs on the reporting thread (a capture
  // callback, the pipeline, the saver task), which such a stop waits for: it must hand
  // the work to another thread. `stop` itself never calls it.
  core::Guarded<std::function<void()>> policy_stop_callback;
  std::atomic<std::uint32_t> error_count{0};
  std::atomic<std::uint32_t> recoverable_error_count{0};
  core::Guarded<std::optional<AudioErrorKind>> last_error;

  // Marks the recording as running from now and resets the error counters and the
  // last error (not the pause total).
  void start();

  // Counts, logs and records `kind`, calls the error callback, and stops the recording
  // for a non-recoverable kind, from the tenth recoverable error, and from the fifteenth
  // error of any kind (then, the first time, the policy-stop callback). Safe from any
  // thread.
  void report_error(AudioErrorKind kind);

  // Ends the flow of audio: clears the flags and the pause start, releases the capture
  // sender and the device slots. Times, counters and the last error stay. Idempotent.
  void stop();

  // `stop`, then every field back to its initial value (the callbacks are released).
  void cleanup();

  // Seconds since `start_time` (pauses included); none before start and after cleanup.
  std::optional<double> elapsed_seconds() const;

  // Errors: "Cannot pause when not recording", "Recording is already paused".
  std::expected<void, std::string> pause();
  // Errors: "Cannot resume when not recording", "Recording is not paused".
  std::expected<void, std::string> resume();

  // The sum of all finished pauses, in seconds.
  double total_pause_seconds() const;

  // Seconds since `start_time` less finished pauses and the running one; none before start.
  std::optional<double> active_seconds() const;

  const core::Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<core::Clock> clock_;
  std::atomic<bool> stopped_by_policy_{false};
};

}  // namespace velmora::audio
