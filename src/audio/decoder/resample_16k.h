// Turning decoded audio into what the speech engine takes: mono 32-bit floats at 16 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/decoder/decoded_audio.h"

namespace velmora::audio {

inline constexpr std::uint32_t kSpeechSampleRate = 16'000;
// Mono inputs above this many samples (five minutes at 48 kHz) are converted in chunks.
inline constexpr std::size_t kSinglePassResampleLimit = 14'400'000;

// The two converters `resample_to_16k_parallel` uses; tests replace them.
struct Resamplers {
  // One chunk, one pass; may fail (`resample_with_sinc`).
  std::function<std::expected<std::vector<float>, std::string>(std::span<const float>, std::uint32_t, std::uint32_t)>
      chunk;
  // The whole input, one pass; never fails (`resample_audio`).
  std::function<std::vector<float>(std::span<const float>, std::uint32_t, std::uint32_t)> whole;

  static Resamplers standard();
};

// Folds `audio` to mono (the average of its first two channels), scales it down when
// its finite peak is above 1.0, turns NaN and infinities into 0.0, clamps to [-1, 1]
// and converts it to 16 kHz. Up to `kSinglePassResampleLimit` mono samples take one
// pass without progress reports; longer inputs are cut into 60-second chunks (plus
// 100 ms overlap) that are converted at once on the process's parallel pool and joined
// with a linear cross-fade over the overlap, with a progress report per chunk. A failing
// chunk makes the whole input go through one pass instead. Never fails. Blocking and
// CPU-heavy: call it from blocking work; `progress` is called on the calling thread.
std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress = {});
std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress,
                                            const Resamplers& resamplers);

}  // namespace velmora::audio
