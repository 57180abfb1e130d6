// Measuring an audio file with the ffprobe program that comes with ffmpeg.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora::audio::ffmpeg {

inline constexpr const char* kFfprobeProgramName = "ffprobe";

// The "ffprobe" beside `ffmpeg` when that is an executable file, else the first one
// through this process's PATH; none when neither exists.
std::optional<std::filesystem::path> find_ffprobe(const std::filesystem::path& ffmpeg);

// What a file's index says about it: its container duration and the number of packets
// (encoded frames) of its first audio stream.
struct MediaLength {
  double seconds = 0.0;
  std::uint64_t audio_packets = 0;
};

// Reads `file`'s index with `ffprobe` (no decoding). Errors: the probe's own error text
// (for example "moov atom not found") when the file cannot be read as media, "no audio
// stream" or "no duration" when the index lacks them, "Failed to run FFprobe: <cause>"
// when the program cannot run, "FFprobe cancelled" when `stop` fires.
std::expected<MediaLength, std::string> probe_media_length(const std::filesystem::path& ffprobe,
                                                           const std::filesystem::path& file,
                                                           std::stop_token stop = {});

}  // namespace velmora::audio::ffmpeg
