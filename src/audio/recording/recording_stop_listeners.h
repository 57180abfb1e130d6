// Who hears that a recording has ended.
//
// Whatever ends a recording (the main window's stop command, the background stop of the
// tray, the recorder widget, the prompts and the detector's automatic stop, or a stop
// that recording control makes by itself) runs the one stop sequence of
// recording_stop.h, and that sequence calls every listener registered here once per
// recording it ends: after it has cleared `IS_RECORDING`, before it sends
// `recording-stopped`. A part of the program that keeps something for the running
// recording (the background recorder's detected meeting and its timers) forgets it there,
// so that the next recording starts clean; the part registers itself, and recording
// control needs to know nothing of it.
#pragma once

#include <functional>
#include <utility>

namespace velmora::audio {

// A registration of one listener; it ends when this goes (or at `reset`). Once the
// destructor or `reset` has returned, the listener is not running and is never called
// again. Never end a registration from inside its own listener: that waits for itself.
// Move-only. The ending function given to the constructor runs once, at the end.
class RecordingStopListening {
 public:
  RecordingStopListening() = default;
  explicit RecordingStopListening(std::function<void()> end) : end_(std::move(end)) {}
  ~RecordingStopListening() { reset(); }
  RecordingStopListening(RecordingStopListening&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  RecordingStopListening& operator=(RecordingStopListening&& other) noexcept {
    if (this != &other) {
      reset();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  RecordingStopListening(const RecordingStopListening&) = delete;
  RecordingStopListening& operator=(const RecordingStopListening&) = delete;

  void reset() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }
  explicit operator bool() const { return static_cast<bool>(end_); }

 private:
  std::function<void()> end_;
};

// Registers `listener` with the stop sequence. It runs on the stopping thread, once for
// every recording ended, in the order of registration; the stop waits for it, so it must
// be short and must not wait for a start or a stop of a recording (or take a lock held
// across one). An exception it throws is logged and goes no further. Safe from any thread.
[[nodiscard]] RecordingStopListening listen_for_recording_stops(std::function<void()> listener);

// Calls every registered listener, one after the other. The stop sequence's part; blocks
// while a listener runs.
void notify_recording_stopped();

}  // namespace velmora::audio
