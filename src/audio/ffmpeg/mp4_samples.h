// Where the samples (encoded frames) of an MP4 file's first track lie in the file, read
// from its sample table alone: their sizes ("stsz") and the chunks that hold them
// ("stsc", "stco"/"co64"). Their timings ("stts") and edit lists are not read, so a file
// whose timings were overwritten still tells where its frames are. Every size and
// count is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora::audio::ffmpeg {

struct Mp4Sample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The first `max_samples` samples of the first track of the MP4 file open at `fd`, in
// order (a sample that lies past the file's end is listed all the same: the reader finds
// it cut). Errors: "no sample table", "damaged sample table", or the operating system's
// text. Blocking.
std::expected<std::vector<Mp4Sample>, std::string> mp4_samples(int fd, std::size_t max_samples);

}  // namespace velmora::audio::ffmpeg
