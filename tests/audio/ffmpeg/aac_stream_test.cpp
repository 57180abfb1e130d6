// The recording's AAC stream and the MP4 files cut from it, read back by the real
// ffmpeg and by our own reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/ffmpeg/aac_encoder.h"
#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/mp4_writer.h"
#include "audio/ffmpeg/probe.h"
#include "audio/saving/saver_test_support.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Sum of the samples the packets play.
std::int64_t played(const ffmpeg::AacPackets& packets) {
  // The sum includes the priming, so a finished stream of 10,000 samples gives 11,024.
  std::int64_t total = 0;
  for (const auto& p : packets.packets) total += p.duration;
  return total;
}

TEST(AacStream, AStreamAccountsForEverySampleAndEndsOnce) {
  auto encoder = ffmpeg::AacEncoder::open(48'000);
  ASSERT_TRUE(encoder) << encoder.error();
  // The priming is one whole frame here, which is why the first packet's timestamp is expected at
  // -1024: the first real sample then falls on 0.
  EXPECT_EQ(encoder->format().priming, 1024);
  EXPECT_EQ(encoder->format().frame_size, 1024);
  EXPECT_FALSE(encoder->format().extradata.empty());

  ffmpeg::AacPackets packets;
  auto samples = testing::tone(10'000);
  auto taken = encoder->encode(samples, packets);
  EXPECT_EQ(taken.samples, 10'000u);
  EXPECT_TRUE(taken.error.empty()) << taken.error;
  // Whatever is in no packet yet is counted as in flight: nothing is lost in between.
  EXPECT_EQ(played(packets) + encoder->samples_in_flight(), 10'000 + 1024);
  // 10,000 + 1024 samples are not a whole number of 1024-sample frames, so a remainder has to be
  // waiting in the encoder.
  EXPECT_GT(encoder->samples_in_flight(), 0);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.packets.front().pts, -1024);

  // Ending the stream pushes out the remainder: 11,024 = 10 x 1024 + 784, so the last packet plays
  // only 784 samples.
  ASSERT_TRUE(encoder->finish(packets));
  EXPECT_EQ(encoder->samples_in_flight(), 0);
  EXPECT_EQ(played(packets), 10'000 + 1024);  // the last packet is short: no padding counted
  // Each packet starts exactly where the one before it ends. A gap or an overlap would shift the
  // sound in files cut from the stream.
  for (std::size_t i = 1; i < packets.packets.size(); ++i) {
    EXPECT_EQ(packets.packets[i].pts, packets.packets[i - 1].pts + packets.packets[i - 1].duration) << i;
  }
  const auto count = packets.packets.size();
  ASSERT_TRUE(encoder->finish(packets));  // a second end is nothing
  EXPECT_EQ(packets.packets.size(), count);
  // Samples that come after the end are refused with a count of 0, so the caller knows that none
  // of them were taken.
  auto late = encoder->encode(samples, packets);
  EXPECT_EQ(late.samples, 0u);
  EXPECT_EQ(late.error, "The audio stream has already ended");

  std::stop_source stop;
  stop.request_stop();
  // A new encoder is needed, because the first would refuse with its "already ended" error and
  // hide the answer to the stop request.
  auto fresh = ffmpeg::AacEncoder::open(48'000);
  auto cancelled = fresh->encode(samples, packets, stop.get_token());
  EXPECT_EQ(cancelled.samples, 0u);
  EXPECT_EQ(cancelled.error, "Checkpoint encoding cancelled");
}

TEST(AacStream, WritesAFastStartFileThatSkipsThePriming) {
  TempDir dir;
  auto encoder = ffmpeg::AacEncoder::open(48'000);
  ASSERT_TRUE(encoder);
  ffmpeg::AacPackets packets;
  auto samples = testing::tone(36'000);  // 0.75 s
  ASSERT_TRUE(encoder->encode(samples, packets).error.empty());
  ASSERT_TRUE(encoder->finish(packets));
  auto out = dir / "audio_chunk_000.mp4";
  auto written = ffmpeg::write_aac_mp4(encoder->format(), packets, ffmpeg::StreamPart::Start, out);
  ASSERT_TRUE(written) << written.error();

  auto bytes = velmora::testing::read_file(out);
  ASSERT_GT(bytes.size(), 16u);
  // An MP4 box begins with a 4-byte size followed by its type, so the first type stands at offset
  // 4.
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));  // index at the front
  EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());

  auto length = ffmpeg::read_media_length(out);
  ASSERT_TRUE(length) << length.error();
  // The packets play 36,000 + 1024 samples, about 0.771 s. Reading exactly 0.75 s shows that the
  // priming is not counted in the length.
  EXPECT_DOUBLE_EQ(length->seconds, 0.75);
  EXPECT_EQ(length->sample_rate, 48'000u);
  EXPECT_EQ(length->audio_packets, packets.packets.size());
  // A second reading of the same file, so that an error shared by our own writer and reader does
  // not go unnoticed.
  auto probed = testing::probe_duration(out);
  ASSERT_TRUE(probed);
  EXPECT_DOUBLE_EQ(*probed, 0.75);

  // ffmpeg plays it from the first sample on (the priming skipped), close to the tone.
  auto decoded = testing::decode_samples(out);
  // The decoder may hand out more samples than went in, so only a lower bound is asked for. It
  // also keeps the index in the loop below within range.
  ASSERT_GE(decoded.size(), samples.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::fabs(double(decoded[i]) - samples[i]));
  // AAC is lossy, so the samples are compared within a tolerance and not for equality.
  EXPECT_LT(worst, 0.05);
}

TEST(AacStream, WriteFailuresLeaveNothingBehind) {
  TempDir dir;
  auto encoder = ffmpeg::AacEncoder::open(48'000);
  ffmpeg::AacPackets packets;
  ASSERT_TRUE(encoder->encode(testing::tone(4'800), packets).error.empty());
  ASSERT_TRUE(encoder->finish(packets));
  const auto& format = encoder->format();

  // An existing file is never overwritten: the call is refused and the old content must still be
  // there afterwards.
  auto taken = dir / "taken.mp4";
  velmora::testing::write_file(taken, "not ours");
  auto exists = ffmpeg::write_aac_mp4(format, packets, ffmpeg::StreamPart::Start, taken);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), "Checkpoint file already exists: " + taken.string());
  EXPECT_EQ(velmora::testing::read_file(taken), "not ours");

  // The parent folder does not exist and must not be created on the way; the loop at the end would
  // find it.
  auto nowhere = dir / "gone" / "a.mp4";
  auto missing = ffmpeg::write_aac_mp4(format, packets, ffmpeg::StreamPart::Start, nowhere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to write " + nowhere.string() + ": No such file or directory (os error 2)");

  std::stop_source stop;
  stop.request_stop();
  // The stop was requested before the call, so not even a part of b.mp4 may appear.
  auto cancelled = ffmpeg::write_aac_mp4(format, packets, ffmpeg::StreamPart::Start, dir / "b.mp4", stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Checkpoint encoding cancelled");

  auto empty = ffmpeg::write_aac_mp4(format, {}, ffmpeg::StreamPart::Start, dir / "c.mp4");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Failed to write " + (dir / "c.mp4").string() + ": no audio packets");
  // Only the file that the test put there may remain. This covers the targets of all the failed
  // writes and any temporary file they used.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), taken) << e.path();
}

TEST(AacStream, ReadsLengthsAndRefusesWhatIsNotWhole) {
  TempDir dir;
  // 48,000 samples make the 1.0 s that the readable case expects.
  auto whole = testing::write_recorded_checkpoints(dir.path(), {48'000})[0];
  auto bytes = velmora::testing::read_file(whole);
  // Half of a real file is recognised as audio and then found to lack data for its packets, so its
  // error differs from that of a file that is no MP4 at all.
  velmora::testing::write_file(dir / "cut.mp4", bytes.substr(0, bytes.size() / 2));
  velmora::testing::write_file(dir / "empty.mp4", "");
  velmora::testing::write_file(dir / "text.mp4", "{\"not\": \"audio\"}\n");
  struct Case {
    fs::path file;
    const char* error;  // start of the error; null: readable
  } cases[] = {
      {whole, nullptr},
      {dir / "cut.mp4", "cut short: its packets need "},
      {dir / "empty.mp4", "Invalid data found when processing input"},
      {dir / "text.mp4", "Invalid data found when processing input"},
      {dir / "absent.mp4", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto length = ffmpeg::read_media_length(c.file);
    if (!c.error) {
      ASSERT_TRUE(length) << c.file << ": " << length.error();
      EXPECT_DOUBLE_EQ(length->seconds, 1.0);
      continue;
    }
    ASSERT_FALSE(length) << c.file;
    // Only the start is compared, because the message for the cut file goes on with details that
    // depend on the file.
    EXPECT_TRUE(length.error().starts_with(c.error)) << c.file << ": " << length.error();
  }
}

TEST(AacStream, ConcatArgumentsAreFixed) {
  const std::vector<std::string> args = concat_arguments("/m/.checkpoints/concat_list.txt", "/m/audio.mp4", 48'000);
  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
  // The backslash keeps ffmpeg from taking the comma inside max() as the separator between two
  // filters. The expression itself lifts a timestamp to at least one above the previous, so times
  // keep rising across the joins.
  EXPECT_EQ(
      line,
      "-xerror -copyts -protocol_whitelist file -format_whitelist concat,mov -f concat -safe 0 -i /m/.checkpoints/concat_list.txt -c copy -bsf:a setts=ts=max(DTS\\,PREV_OUTDTS+1) -movie_timescale 48000 -f mp4 -y /m/audio.mp4");
  // The joined line cannot show where one argument ends and the next begins; the count catches two
  // that were merged or one that was split.
  EXPECT_EQ(args.size(), 22u);
}

// Inside single quotes an apostrophe cannot be escaped, so the quote is closed, \' is written and
// the quote is opened again: Bob's becomes 'Bob'\''s'. A backslash is literal there and stays as
// it is.
TEST(AacStream, ConcatLinesQuoteApostrophesAndRefuseLineBreaks) {
  struct Case {
    const char* path;
    const char* line;  // null: refused
  } cases[] = {
      {"/r/Weekly sync/a.mp4", "file '/r/Weekly sync/a.mp4'\noption format_whitelist mov\n"},
      {"/r/Bob's sync/a.mp4", "file '/r/Bob'\\''s sync/a.mp4'\noption format_whitelist mov\n"},
      {"/r/''/a.mp4", "file '/r/'\\'''\\''/a.mp4'\noption format_whitelist mov\n"},
      {"/r/back\\slash/a.mp4", "file '/r/back\\slash/a.mp4'\noption format_whitelist mov\n"},
      {"/r/two\nlines/a.mp4", nullptr},
      {"/r/cr\r/a.mp4", nullptr},
  };
  for (const auto& c : cases) {
    auto line = concat_list_line(c.path);
    if (c.line) {
      ASSERT_TRUE(line) << c.path;
      EXPECT_EQ(*line, c.line);
    } else {
      // A line break in a path would end the line in the list file and let the rest be read as
      // another directive, so such a path is refused as a whole.
      EXPECT_FALSE(line) << c.path;
    }
  }
}

}  // namespace
}  // namespace velmora::audio
