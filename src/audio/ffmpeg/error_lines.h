// What the ffmpeg program's standard error says about a failure, for the user: its own
// last error lines, without the banner (version, build configuration, library versions),
// the descriptions of its inputs and outputs and its progress lines, which make up most
// of what it writes and say nothing about the cause. The whole text belongs in the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::audio::ffmpeg {

// The last `most` lines of `output` that are neither banner, stream description nor
// progress (lines that ffmpeg writes indented, or that begin with "ffmpeg version",
// "Input #", "Output #", "Stream mapping:", "Press [q]", "size=", "frame=", or hold the
// closing "muxing overhead" figures), each trimmed, with the "[name @ 0x...] " of the
// part that wrote it taken off, joined by "; ". When no line is left: the last line
// that is not empty, trimmed; empty for an empty output.
std::string ffmpeg_error_lines(std::string_view output, std::size_t most = 3);

}  // namespace velmora::audio::ffmpeg
