// Whether an AAC file in MP4 plays what it states: every packet its index lists is there
// whole, follows the one before without a gap or an overlap, lasts one frame (the last
// one at most a frame), and decodes; and together they play the length its header
// states. A file can pass the index's own checks (`read_media_length`) and still fail
// these: timings overwritten, a packet's bytes damaged. Read in process (libavformat's
// MP4 demuxer, libavcodec's AAC decoder), never written, nothing of it kept in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/ffmpeg/probe.h"

namespace velmora::audio::ffmpeg {

struct AacCheck {
  MediaLength length;  // what its index and header state
  int channels = 0;
  // Empty when it plays what it states; else the first thing that is not so, for the log
  // ("packet 12 starts at sample 13312, not 12288").
  std::string fault;
  bool whole() const { return fault.empty(); }
};

// The stream that a file's header states, read without its packets: also of a file cut
// short or damaged after its header, which `check_aac_file` refuses.
struct AacStreamShape {
  std::uint32_t sample_rate = 0;
  int channels = 0;
  bool operator==(const AacStreamShape&) const = default;
};

// None when the header cannot be read as AAC in MP4 (a link is not followed). Blocking;
// safe from several threads.
std::optional<AacStreamShape> stated_aac_stream(const std::filesystem::path& file);

// Checks `file`, decoding every packet; a file whose index lists more than `max_packets`
// is not decoded and has a fault. Errors (the file cannot be read as AAC in MP4 at all):
// `read_media_length`'s, and "not AAC audio". Blocking; safe from several threads.
std::expected<AacCheck, std::string> check_aac_file(const std::filesystem::path& file, std::uint64_t max_packets);

}  // namespace velmora::audio::ffmpeg
