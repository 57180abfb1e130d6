// The converter of one capture stream to the pipeline rate: takes exactly 512 input
// frames per call and keeps its filter state between calls, so blocks of any size,
// buffered into 512-frame calls, join without gaps. Not synchronised: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "audio/resampling/sinc_resampler.h"

namespace velmora::audio {

class PersistentResampler {
 public:
  static constexpr std::size_t kChunkSize = 512;
  static constexpr std::uint32_t kTargetRate = 48'000;

  // Fails for a rate of 0.
  static std::expected<PersistentResampler, std::string> create(std::uint32_t source_rate);

  // The settings' description for logs, by r = 48000 ÷ source rate
  // ("Small upsampling (sinc_len=256, Linear)", ...).
  static const char* strategy_text(double ratio);

  // Converts exactly 512 frames, appending about 512 × r samples to `output`; any other
  // input length fails and changes nothing.
  std::expected<void, std::string> process(std::span<const float> frames, std::vector<float>& output);

  double ratio() const { return resampler_.ratio(); }
  const SincParameters& parameters() const { return resampler_.parameters(); }

 private:
  explicit PersistentResampler(SincResampler resampler) : resampler_(std::move(resampler)) {}
  SincResampler resampler_;
};

}  // namespace velmora::audio
