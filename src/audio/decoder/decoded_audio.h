// A decoded audio file and the progress reports of decoding and resampling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::audio {

// All samples of a file, owned by the caller.
struct DecodedAudio {
  std::vector<float> samples;  // interleaved by channel, frame after frame; nominally -1.0 .. 1.0
  std::uint32_t sample_rate = 0;  // frames per second, as the stream states it
  std::uint16_t channels = 1;     // the count used for interleaving; at least 1
  double duration_seconds = 0.0;  // (samples / channels, whole frames) / sample_rate
};

// Called with a percentage (0 .. 100) and a message for the user, on the thread that
// decodes or resamples. An empty function: no reports.
using AudioProgress = std::function<void(std::uint32_t percent, const std::string& message)>;

}  // namespace velmora::audio
