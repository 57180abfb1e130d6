// Where a source's audio lies on the recording's timeline, told by when its chunks came.
//
// A capture callback runs when the audio it delivers has been captured, or later (the
// capture thread was late, the sound server handed over several blocks at once), never
// earlier. So of the chunks of one stream, the one that came soonest after its audio
// tells best where that audio lies: `ArrivalAnchor` keeps, for a source that delivers,
// the timeline position of active time 0 as its best recent chunk gives it, and
// `StartEstimate` the earliest start that the first chunks of a new stream allow.
// Times are active seconds (pauses left out), positions timeline samples.
// Plain values, one owner (the pipeline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::audio {

class ArrivalAnchor {
 public:
  // How long a best chunk counts before a later one replaces it, so that the anchor
  // follows the slow drift between the sound card's clock and the system's.
  static constexpr double kMemorySeconds = 2.0;

  // A chunk came at `arrival` and ends at timeline position `end`.
  void note(double end, double arrival, std::uint32_t rate);
  // The position of time 0 (so `at(t)` is where audio captured at `t` lies); none before
  // the first chunk.
  std::optional<double> origin() const { return origin_; }
  void reset() { origin_.reset(); }

 private:
  std::optional<double> origin_;
  double noted_at_ = 0.0;
};

class StartEstimate {
 public:
  // The next chunk of the stream, `samples` long, came at `arrival`.
  void note(std::size_t samples, double arrival, std::uint32_t rate);
  // The earliest start (active seconds) that the chunks so far allow.
  double start() const { return start_; }
  std::size_t samples() const { return samples_; }
  void reset() {
    samples_ = 0;
    start_ = std::numeric_limits<double>::infinity();
  }

 private:
  std::size_t samples_ = 0;
  double start_ = std::numeric_limits<double>::infinity();
};

}  // namespace velmora::audio
