// Encoding mono samples into an AAC checkpoint file with the ffmpeg program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"

namespace velmora::audio {

// The encoder's arguments for `sample_rate` and `output` (19 entries, without the
// program name). No overwrite flag: an existing output file makes the encoder fail.
std::vector<std::string> encode_arguments(std::uint32_t sample_rate, const std::filesystem::path& output);

// Encodes `samples` (mono, `sample_rate` Hz) into an MP4 file at `output` (AAC-LC,
// 192 kbit/s, index at the front). Blocks until the encoder has ended. Errors:
// "No audio data provided for encoding", "FFmpeg not found. Please install FFmpeg to save
// recordings.", "Failed to spawn FFmpeg process: <cause>", the operating system's text of
// a failed write, "FFmpeg process failed with status: <status>". When `stop` fires the
// encoder is killed and the call fails with "FFmpeg process cancelled". After a failure
// the output file is gone, unless it existed before the call (then it is left as it was).
std::expected<void, std::string> encode_to_mp4(std::span<const float> samples, std::uint32_t sample_rate,
                                               const std::filesystem::path& output,
                                               const ffmpeg::FfmpegFinder& finder, std::stop_token stop = {});

}  // namespace velmora::audio
