/*
 * Encodes generated tones to AAC in MP4 with a real ffmpeg and reads back the result, then checks
 * the error text of each way the encoder is made to fail. The argument lists and the lines of the
 * concat list are compared as plain values, with no process started. Each test that writes works
 * in its own temporary folder, because the encoder declines an output that already exists.
 */
#include <gtest/gtest.h>

#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/encode.h"
#include "audio/saving/saver_test_support.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

using velmora::testing::TempDir;

TEST(FfmpegEncode, WritesAacMp4OfTheGivenLength) {
  TempDir dir;
  auto samples = testing::tone(36'000);  // 0.75 s
  auto out = dir / "audio_chunk_000.mp4";
  auto encoded = encode_to_mp4(samples, 48'000, out, testing::real_ffmpeg_finder());
  ASSERT_TRUE(encoded) << encoded.error();
  auto text = velmora::testing::read_file(out);
  // Stops here on a short file, since substr(4, 4) throws when the text has fewer than four bytes.
  ASSERT_GT(text.size(), 16u);
  // Index at the front: "ftyp" then "moov" before the media data.
  EXPECT_EQ(text.substr(4, 4), "ftyp");
  // A missing "moov" gives npos, the largest value, so the comparison fails then as well.
  EXPECT_LT(text.find("moov"), text.find("mdat"));
  auto seconds = testing::probe_duration(out);
  ASSERT_TRUE(seconds);
  // AAC stores whole frames of 1024 samples, and 36,000 samples are about 35.2 of them, so the
  // length can't be exact.
  EXPECT_NEAR(*seconds, 0.75, 0.1);
}

TEST(FfmpegEncode, FailuresCarryTheirTexts) {
  TempDir dir;
  auto samples = testing::tone(4'800);
  auto out = dir / "a.mp4";

  // None of the three failures below may leave a file at `out`: the encode that must succeed
  // afterwards uses the same path.
  auto empty = encode_to_mp4({}, 48'000, out, testing::real_ffmpeg_finder());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No audio data provided for encoding");

  auto missing = encode_to_mp4(samples, 48'000, out, ffmpeg::fixed_finder(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFmpeg not found. Please install FFmpeg to save recordings.");

  // Here the finder does give a path, so the failure comes from starting the program, not from
  // looking for it.
  auto no_spawn = encode_to_mp4(samples, 48'000, out, ffmpeg::fixed_finder(dir / "no-such-ffmpeg"));
  ASSERT_FALSE(no_spawn);
  EXPECT_EQ(no_spawn.error(), "Failed to spawn FFmpeg process: No such file or directory (os error 2)");

  // The encoder never overwrites: a second encode onto the same file fails.
  ASSERT_TRUE(encode_to_mp4(samples, 48'000, out, testing::real_ffmpeg_finder()));
  auto again = encode_to_mp4(samples, 48'000, out, testing::real_ffmpeg_finder());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "FFmpeg process failed with status: exit code: 1");
}

TEST(FfmpegEncode, ArgumentListsAreFixed) {
  // There is no "-y" here, unlike in the concat list: ffmpeg then exits with 1 when the output
  // exists, which the repeated encode above relies on.
  EXPECT_EQ(encode_arguments(48'000, "/m/x.mp4"),
            (std::vector<std::string>{"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "pipe:0", "-c:a", "aac", "-b:a",
                                      "192k", "-profile:a", "aac_low", "-movflags", "+faststart", "-f", "mp4",
                                      "/m/x.mp4"}));
  // The filter keeps timestamps rising: after an output of 1024, a packet at 1024 becomes 1025.
  // ffmpeg receives "\,", because a bare comma would end the filter.
  EXPECT_EQ(concat_arguments("/m/.checkpoints/concat_list.txt", "/m/audio.mp4"),
            (std::vector<std::string>{"-xerror", "-f", "concat", "-safe", "0", "-i", "/m/.checkpoints/concat_list.txt",
                                      "-c", "copy", "-bsf:a", "setts=ts=max(DTS\\,PREV_OUTDTS+1)", "-f", "mp4", "-y",
                                      "/m/audio.mp4"}));
}

// Within single quotes ffmpeg takes every character as it is, so a backslash stays single. An
// apostrophe has to close the quotes, follow as \' and open them again.
TEST(FfmpegEncode, ConcatLinesQuoteApostrophesAndRefuseLineBreaks) {
  struct Case {
    const char* path;
    const char* line;  // null: refused
  } cases[] = {
      {"/r/Weekly sync/a.mp4", "file '/r/Weekly sync/a.mp4'\n"},
      {"/r/Bob's sync/a.mp4", "file '/r/Bob'\\''s sync/a.mp4'\n"},
      {"/r/''/a.mp4", "file '/r/'\\'''\\''/a.mp4'\n"},
      {"/r/back\\slash/a.mp4", "file '/r/back\\slash/a.mp4'\n"},
      {"/r/two\nlines/a.mp4", nullptr},
      {"/r/cr\r/a.mp4", nullptr},
  };
  for (const auto& c : cases) {
    auto line = concat_list_line(c.path);
    if (c.line) {
      ASSERT_TRUE(line) << c.path;
      EXPECT_EQ(*line, c.line);
    } else {
      EXPECT_FALSE(line) << c.path;
    }
  }
}

}  // namespace
}  // namespace velmora::audio
