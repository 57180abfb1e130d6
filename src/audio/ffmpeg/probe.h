// Measuring an audio file in process (libavformat): what its index says, without
// decoding and without running another program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora::audio::ffmpeg {

// What a file's index says about its first audio stream: its stated length, the number
// of its packets (encoded frames) and its sample rate.
struct MediaLength {
  double seconds = 0.0;
  std::uint64_t audio_packets = 0;
  std::uint32_t sample_rate = 0;
};

// Reads `file`'s index. A file whose packets reach past its end (one cut short) counts
// as unreadable. Errors: the operating system's or libav's text when the file cannot be
// opened or read as media (for example "Invalid data found when processing input"),
// "no audio stream", "no duration", "cut short: its packets need <n> bytes but it holds
// <m>". Blocking; safe from several threads.
std::expected<MediaLength, std::string> read_media_length(const std::filesystem::path& file);

}  // namespace velmora::audio::ffmpeg
