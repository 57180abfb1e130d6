// A decoded audio file and the progress reports of decoding and resampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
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

// Receives a file's audio while it is decoded, so that the whole file at its own rate
// need never be held: `start` once, before the first block, then the blocks in order.
// Called on the decoding thread.
class DecodedAudioSink {
 public:
  virtual ~DecodedAudioSink() = default;
  virtual void start(std::uint32_t sample_rate, std::uint16_t channels) = 0;
  // Whole frames, interleaved by channel: a few seconds of audio at most (a decoded
  // packet that holds more comes in several calls), never past the decoding's bound.
  virtual void append(std::span<const float> interleaved) = 0;
};

// What a decoding's conversion of frames held at once, at most, for those who measure it.
struct DecodeMemory {
  std::size_t conversion_peak_bytes = 0;  // its buffer for the converted samples of one piece
};

// What a decoding that handed its audio to a sink found.
struct DecodedStreamInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
  std::uint64_t samples = 0;      // values handed over, all channels
  double duration_seconds = 0.0;  // (samples / channels) / sample_rate
};

}  // namespace velmora::audio
