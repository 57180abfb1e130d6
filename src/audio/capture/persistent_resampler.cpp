/*
 * Converts one stream to a fixed rate in chunks of a fixed size by wrapping a sinc resampler.
 * Creation passes on the resampler's own error, and the chunk length is checked before the filter
 * state is touched.
 */
#include "audio/capture/persistent_resampler.h"

#include <fmt/format.h>

namespace velmora::audio {

std::expected<PersistentResampler, std::string> PersistentResampler::create(std::uint32_t source_rate) {
  auto r = SincResampler::create(source_rate, kTargetRate);
  if (!r) return std::unexpected(r.error());
  return PersistentResampler(std::move(*r));
}

const char* PersistentResampler::strategy_text(double ratio) {
  // The first match wins, so the upper thresholds must fall: 16 kHz gives 3.0 and stops here, 44.1
  // kHz gives about 1.09 and counts as small.
  if (ratio >= 2.0) return "High-quality upsampling (sinc_len=512, Cubic interpolation)";
  if (ratio >= 1.5) return "Moderate upsampling (sinc_len=384, Cubic)";
  if (ratio > 1.0) return "Small upsampling (sinc_len=256, Linear)";
  if (ratio <= 0.5) return "Anti-aliased downsampling (sinc_len=512, Cubic)";
  return "Moderate downsampling (sinc_len=384, Linear)";
}

std::expected<void, std::string> PersistentResampler::process(std::span<const float> frames,
                                                              std::vector<float>& output) {
  if (frames.size() != kChunkSize) {
    return std::unexpected(fmt::format("expected {} input frames, got {}", kChunkSize, frames.size()));
  }
  resampler_.process(frames, output);
  return {};
}

}  // namespace velmora::audio
