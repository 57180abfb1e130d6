// What a user is told of a failed ffmpeg run: the cause lines of its standard error,
// never its banner, stream descriptions or progress.
#include <gtest/gtest.h>

#include <string>

#include "audio/ffmpeg/error_lines.h"

namespace velmora::audio::ffmpeg {
namespace {

// The join of a full disk, as ffmpeg 5.1 reports it (configuration line shortened).
constexpr const char* kFullDiskJoin =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "  libavformat    59. 27.100 / 59. 27.100\n"
    "Input #0, concat, from '/m/.checkpoints/concat_list.txt':\n"
    "  Duration: N/A, start: -0.021333, bitrate: 192 kb/s\n"
    "  Stream #0:0(und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 192 kb/s\n"
    "    Metadata:\n"
    "      handler_name    : SoundHandler\n"
    "Output #0, mp4, to '/m/.audio.mp4.Ab3dE9.tmp/audio.mp4':\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (copy)\n"
    "Press [q] to stop, [?] for help\n"
    "size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r"
    "[mp4 @ 0x55d0c2a4b7c0] Starting second pass: moving the moov atom to the beginning of the file\n"
    "av_interleaved_write_frame(): No space left on device\n"
    "Error writing trailer of /m/.audio.mp4.Ab3dE9.tmp/audio.mp4: No space left on device\n"
    "size=     118kB time=00:00:05.00 bitrate= 193.3kbits/s speed= 900x    \n"
    "video:0kB audio:117kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.9%\n"
    "Conversion failed!\n";

// In the full-disk case two error lines and the final "Conversion failed!" remain, joined by "; ".
// The note about the second pass shares its line with a progress report that ends in a carriage
// return, and is dropped too. In the next case the "[concat @ 0x5581f2]" tag is cut off but its
// message is kept. With only a banner, the last line is used without its indent, so the user still
// gets some text.
TEST(FfmpegErrorLines, KeepsTheLastCauseLinesOnly) {
  struct Case {
    const char* name;
    // Standard error as one string with its line breaks, since the splitting and trimming are part
    // of what is tested.
    std::string output;
    std::string expected;
  } cases[] = {
      {"full disk join", kFullDiskJoin,
       "av_interleaved_write_frame(): No space left on device; Error writing trailer of "
       "/m/.audio.mp4.Ab3dE9.tmp/audio.mp4: No space left on device; Conversion failed!"},
      {"a part that cannot be opened",
       "ffmpeg version 5.1\n  configuration: --x\n[concat @ 0x5581f2] Impossible to open '/m/a.mp4'\n"
       "/m/list.txt: No such file or directory\n",
       "Impossible to open '/m/a.mp4'; /m/list.txt: No such file or directory"},
      {"one line, no banner", "Could not open the output\n", "Could not open the output"},
      {"only a banner", "ffmpeg version 5.1\n  built with gcc 12\n", "built with gcc 12"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    // The name is printed on a mismatch because the outputs are too long to tell the cases apart.
    EXPECT_EQ(ffmpeg_error_lines(c.output), c.expected) << c.name;
  }
  // The second argument limits how many cause lines are kept, counted from the end: with 1, only
  // the last of the three above is left.
  EXPECT_EQ(ffmpeg_error_lines(kFullDiskJoin, 1), "Conversion failed!");
}

}  // namespace
}  // namespace velmora::audio::ffmpeg
