/*
 * Compares the audio delivered so far with what the clock says should have arrived, and turns
 * lasting jumps in the difference into overruns. `on_block` updates the frame total and the
 * running window; when a window closes, its lowest shortfall is compared with that of the window
 * before. `summary` turns the totals into seconds, and `log_summary` formats them. One mutex
 * guards all counters, so a summary may be taken while blocks still arrive.
 */
#include "audio/capture/capture_meter.h"

#include <algorithm>

#include "core/log.h"

namespace velmora::audio {
namespace {
constexpr const char* kMeterTarget = "app_lib::audio::stream";

double meter_seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

CaptureMeter::CaptureMeter(std::string label, std::uint32_t frame_rate, CaptureMeterOptions options)
    : label_(std::move(label)), frame_rate_(static_cast<double>(frame_rate)), options_(options) {}

double CaptureMeter::frames_since(Instant from, Instant now) const { return meter_seconds(now - from) * frame_rate_; }

void CaptureMeter::started(Instant now) {
  std::lock_guard lock(mutex_);
  started_ = now;
}

void CaptureMeter::on_block(std::size_t frames, Instant now) {
  std::unique_lock lock(mutex_);
  const bool first = !first_block_;
  if (first) {
    first_block_ = now;
    window_start_ = now;
  }
  frames_ += frames;
  // How far the delivered audio lags behind the clock since the first block; constant
  // while nothing goes missing, whatever the latency.
  const double shortfall = frames_since(*first_block_, now) - static_cast<double>(frames_);
  // The first block only sets the baseline. With 480-frame blocks at 48 kHz it gives 0 - 480 =
  // -480, and a block 10 ms later gives 480 - 960 = -480 again.
  if (first) {
    window_lowest_ = shortfall;
    return;
  }
  window_lowest_ = std::min(window_lowest_, shortfall);
  if (now - window_start_ < options_.window) return;

  const double lowest = window_lowest_;
  window_start_ = now;
  window_lowest_ = shortfall;
  const double threshold = std::chrono::duration<double>(options_.gap_threshold).count() * frame_rate_;
  // The first full window has nothing to compare with, so it only sets the level. Smaller rises
  // and all falls move the level without counting. At 48 kHz the default threshold is 2400 frames:
  // a rise from -480 to 4320 is one overrun of 4800 frames, logged as 100 ms.
  if (!settled_ || lowest - *settled_ < threshold) {
    settled_ = lowest;
    return;
  }
  const double missing = lowest - *settled_;
  settled_ = lowest;
  ++overruns_;
  missing_frames_ += missing;
  const std::uint64_t overruns = overruns_;
  const double total = missing_frames_ / frame_rate_;
  // The totals were copied above, so the log call runs without holding up `summary`.
  lock.unlock();
  VL_WARN(kMeterTarget, "Capture overrun on {}: about {} ms of audio missing (overruns so far: {}, {:.2f}s missing)",
          label_, static_cast<long long>(missing / frame_rate_ * 1000.0 + 0.5), overruns, total);
}

CaptureSummary CaptureMeter::summary(Instant now) const {
  std::lock_guard lock(mutex_);
  CaptureSummary s;
  s.overruns = overruns_;
  s.missing_seconds = missing_frames_ / frame_rate_;
  s.captured_seconds = static_cast<double>(frames_) / frame_rate_;
  // Without a `started` call the time runs from the first block; with neither, it stays 0.
  const auto from = started_ ? started_ : first_block_;
  if (from) s.streaming_seconds = meter_seconds(now - *from);
  if (started_ && first_block_) s.first_audio_seconds = meter_seconds(*first_block_ - *started_);
  return s;
}

void CaptureMeter::log_summary(Instant now) const {
  const CaptureSummary s = summary(now);
  const std::string first =
      s.first_audio_seconds ? fmt::format("{:.2f}s", *s.first_audio_seconds) : std::string("never");
  const std::string line = fmt::format(
      "Capture summary for {}: {:.2f}s of audio in {:.2f}s of streaming, first audio after {}, {} overruns ({:.2f}s "
      "missing)",
      label_, s.captured_seconds, s.streaming_seconds, first, s.overruns, s.missing_seconds);
  if (s.overruns > 0) {
    VL_WARN(kMeterTarget, "{}", line);
  } else {
    VL_INFO(kMeterTarget, "{}", line);
  }
}

}  // namespace velmora::audio
