/*
 * Converts a block of samples to another rate, choosing the sinc settings from the ratio of target
 * to source. The strict function reports failures to its caller; the lenient one wraps it and
 * falls back to the input, so its caller cannot tell from the result that the rate is unchanged.
 */
#include "audio/audio_processing.h"

#include "audio/resampling/sinc_resampler.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kAudioProcessingTarget = "app_lib::audio::audio_processing";

const char* row_record(double ratio) {
  // Tested from the largest ratio down, so the first match wins: 16000 to 48000 gives 3.0 and the
  // first text, 44100 to 48000 gives about 1.09 and the third, 48000 to 16000 gives about 0.33 and
  // the fourth.
  if (ratio >= 2.0) return "High-quality upsampling";
  if (ratio >= 1.5) return "Moderate upsampling";
  if (ratio > 1.0) return "Small upsampling";
  if (ratio <= 0.5) return "Anti-aliased downsampling";
  return "Moderate downsampling";
}

}  // namespace

std::expected<std::vector<float>, std::string> resample_with_sinc(std::span<const float> samples,
                                                                  std::uint32_t source_rate,
                                                                  std::uint32_t target_rate) {
  if (samples.empty()) return std::vector<float>{};
  if (source_rate == target_rate) return std::vector<float>(samples.begin(), samples.end());
  // Divided as doubles, because integer division would turn every downsampling ratio into 0.
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  VL_DEBUG(kAudioProcessingTarget, "{}: {}Hz → {}Hz (ratio: {:.2f}x)", row_record(ratio), source_rate, target_rate, ratio);
  auto out = resample_block(samples, source_rate, target_rate, sinc_parameters_for_ratio(ratio));
  if (!out) return out;
  VL_DEBUG(kAudioProcessingTarget, "Resampling complete: {} samples → {} samples", samples.size(), out->size());
  return out;
}

std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t source_rate,
                                  std::uint32_t target_rate) {
  auto out = resample_with_sinc(samples, source_rate, target_rate);
  if (out) return std::move(*out);
  VL_DEBUG(kAudioProcessingTarget, "Resampling failed: {}, returning original audio", out.error());
  return std::vector<float>(samples.begin(), samples.end());
}

}  // namespace velmora::audio
