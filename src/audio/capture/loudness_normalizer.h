// Loudness normalisation towards -23 LUFS with a -1 dBFS peak limiter, for one channel
// at 48 kHz.
//
// The meter measures the BS.1770 integrated loudness over everything seen so far; after
// every 512 samples the gain is set to bring that loudness to the target. Its cost per
// update does not grow with the length of the recording. The limiter scales each sample
// by its own factor after a delay of 479 samples, so the output lags the input by 479
// samples and starts with 479 zeros. Not synchronised: one owner.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <ebur128.h>

namespace velmora::audio {

class LoudnessNormalizer {
 public:
  static constexpr double kTargetLufs = -23.0;
  static constexpr float kCeiling = 0.8912509f;  // -1 dBFS
  static constexpr std::size_t kBatch = 512;     // samples per meter update
  static constexpr std::size_t kLimiterLength = 480;

  // Fails with "Failed to create EBU R128 normalizer: {}" when the meter cannot be made.
  static std::expected<LoudnessNormalizer, std::string> create();

  // Normalises and limits `block` in place.
  void process(std::span<float> block);

  float gain() const { return gain_; }

  // The meter's integrated loudness so far (LUFS; minus infinity before any gated block).
  double integrated_loudness() const;

  // Feeds `samples` to the meter only (no gain update, no output): for tests and
  // benchmarks that need a meter with history.
  void feed_meter(std::span<const float> samples);

 private:
  struct MeterDeleter {
    void operator()(ebur128_state* st) const;
  };
  explicit LoudnessNormalizer(std::unique_ptr<ebur128_state, MeterDeleter> meter);
  void measure_pending();

  std::unique_ptr<ebur128_state, MeterDeleter> meter_;
  std::vector<float> pending_;
  float gain_ = 1.0f;
  std::array<float, kLimiterLength> delay_line_{};
  std::array<float, kLimiterLength> gain_line_{};
  std::size_t position_ = 0;
};

}  // namespace velmora::audio
