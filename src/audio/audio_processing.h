// One-shot conversion of a whole block of mono samples between two rates.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

// Converts `samples` from `source_rate` to `target_rate` in one pass with the windowed
// sinc whose settings the ratio selects (`sinc_parameters_for_ratio`). The output starts
// aligned with the input and holds round(n × target ÷ source) samples. An empty input
// gives an empty list and equal rates a copy, both without logging. Fails when a rate
// is zero or the output would be too large.
std::expected<std::vector<float>, std::string> resample_with_sinc(std::span<const float> samples,
                                                                  std::uint32_t source_rate,
                                                                  std::uint32_t target_rate);

// As `resample_with_sinc`, but never fails: on a failure it logs at debug level and
// returns a copy of the input, still at the source rate.
std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t source_rate,
                                  std::uint32_t target_rate);

}  // namespace velmora::audio
