// Integer capture blocks to 32-bit float for the block processing.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace velmora::audio {

// Whether blocks of `format` can be captured: I8, I16, I32 and F32.
bool is_capture_format(platform::SampleFormat format);

// Writes `block` as float into `out` (replacing its content): I8 ÷ 127, I16 ÷ 32767,
// I32 × 2^-31, F32 as it is. Fails with "Unsupported sample format: {}" for any other
// format.
std::expected<void, std::string> convert_to_f32(const platform::SampleBlock& block, std::vector<float>& out);

}  // namespace velmora::audio
