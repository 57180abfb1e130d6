// Watches what one capture stream delivers against the monotonic clock, so that audio
// which never reached the recording shows in the log: a recording can hold less audio
// than it lasted when the audio server or the device dropped captured audio (an overrun
// on a loaded machine, a suspended source) or was slow to deliver its first audio.
// PulseAudio does not tell a record stream about such losses (its overflow notification
// is for playback streams only), so they are measured here.
//
// Losses are found per window of one second: the audio missing from the stream (the
// frames the clock says should have arrived, less those that did) is read at its lowest
// point in each window, so that audio which arrives late in a burst after a stall of
// this process's capture thread is not counted, and a clock that drifts slowly against
// the device's is followed. A window whose lowest point lies at least `gap_threshold`
// above the previous one is one overrun; it is logged at warn, so at most once a second
// for a stream. `log_summary` gives the line for the stop.
//
// `on_block` runs on the stream's capture thread; the rest may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::audio {

struct CaptureMeterOptions {
  std::chrono::milliseconds window{1'000};
  std::chrono::milliseconds gap_threshold{50};
};

struct CaptureSummary {
  std::uint64_t overruns = 0;
  double missing_seconds = 0.0;     // audio lost in the overruns
  double captured_seconds = 0.0;    // audio delivered
  double streaming_seconds = 0.0;   // from the start of the stream to the summary
  std::optional<double> first_audio_seconds;  // from the start to the first delivery
};

class CaptureMeter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `label` names the stream in log lines (for example "microphone 'USB Mic'");
  // `frame_rate` is the stream's own rate.
  CaptureMeter(std::string label, std::uint32_t frame_rate, CaptureMeterOptions options = {});

  // The stream started delivering (its `play` succeeded) at `now`.
  void started(Instant now);
  // A block of `frames` frames arrived at `now`.
  void on_block(std::size_t frames, Instant now);

  CaptureSummary summary(Instant now) const;
  // Logs the summary at info ("Capture summary for <label>: ..."), at warn when audio
  // went missing.
  void log_summary(Instant now) const;

 private:
  double frames_since(Instant from, Instant now) const;

  const std::string label_;
  const double frame_rate_;
  const CaptureMeterOptions options_;
  mutable std::mutex mutex_;
  std::optional<Instant> started_;
  std::optional<Instant> first_block_;
  std::uint64_t frames_ = 0;            // delivered so far
  Instant window_start_{};
  double window_lowest_ = 0.0;          // lowest shortfall (frames) seen in this window
  std::optional<double> settled_;       // the previous window's lowest shortfall
  std::uint64_t overruns_ = 0;
  double missing_frames_ = 0.0;
};

}  // namespace velmora::audio
