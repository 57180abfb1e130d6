// A frame of silence in the AAC stream that the checkpoint saver writes, for putting in
// the place of audio that was lost.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "audio/ffmpeg/aac_encoder.h"

namespace velmora::audio::ffmpeg {

struct AacSilence {
  AacStreamFormat format;           // the encoder's, as a recording's checkpoints carry it
  std::vector<std::uint8_t> frame;  // one packet that decodes to `format.frame_size` zero samples
  // The frames the encoder takes in before its first packet comes out: a stream's first
  // n whole frames come out as n - `delay_frames` packets, the priming among them.
  int delay_frames = 0;
};

// Encodes silence with a fresh `AacEncoder` at `sample_rate` and keeps one packet from
// the middle of its stream (after the priming, before the end). Error: the encoder's.
std::expected<AacSilence, std::string> aac_silence(std::uint32_t sample_rate);

}  // namespace velmora::audio::ffmpeg
