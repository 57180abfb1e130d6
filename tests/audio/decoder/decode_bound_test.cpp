// Files that decode to more than an import may hold: refused before anything is decoded
// when they state their length, stopped before their audio passes the bound when they
// do not (inside a packet that decodes to hours too), with a reason that names it; the
// cancel heard between two packets and within one; the converted audio's memory,
// whatever length a file states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/decoder/decode_audio_file.h"
#include "audio/decoder/decode_bound.h"
#include "audio/decoder/hand_made_flac.h"
#include "audio/decoder/resample_16k.h"
#include "audio/decoder/sample_buffer.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/import/audio_file_probe.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Silence from ffmpeg's null source at `rate`, mono, `seconds` long, written with
// `encode` (codec and container options).
fs::path silence(const fs::path& out, int rate, int seconds, const std::vector<std::string>& encode) {
  std::vector<std::string> argv = {testing::real_ffmpeg().string(),
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "anullsrc=r=" + std::to_string(rate) + ":cl=mono",
                                   "-t",
                                   std::to_string(seconds)};
  argv.insert(argv.end(), encode.begin(), encode.end());
  argv.push_back(out.string());
  auto r = testing::run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << out << ": " << r.err;
  return out;
}

// A WebM (Opus) file written as a live stream: no length anywhere in it.
fs::path lengthless_webm(const fs::path& out, int seconds) {
  return silence(out, 48'000, seconds, {"-c:a", "libopus", "-f", "webm", "-live", "1", "-y"});
}

// A copy of the FLAC file `flac` whose stream header states `total` frames (0: no length
// stated, as a stream that was never finished leaves it).
fs::path flac_stating(const fs::path& flac, const fs::path& out, std::uint64_t total) {
  std::string bytes = testing::read_file(flac);
  // "fLaC", the header of the STREAMINFO block, then its 34 bytes: the total is the low
  // 36 bits of bytes 10 to 17.
  EXPECT_EQ(bytes.substr(0, 4), "fLaC");
  bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((total >> (8 * (3 - i))) & 0xFF);
  testing::write_file(out, bytes);
  return out;
}

// Counts what a decoding hands over, keeps nothing.
struct CountingSink final : DecodedAudioSink {
  void start(std::uint32_t, std::uint16_t channels_given) override { channels = channels_given; }
  void append(std::span<const float> interleaved) override {
    values += interleaved.size();
    largest = std::max<std::uint64_t>(largest, interleaved.size());
    if (on_append) on_append();
  }
  std::uint64_t frames() const { return values / channels; }
  std::uint16_t channels = 1;
  std::uint64_t values = 0;
  std::uint64_t largest = 0;  // values in the largest single hand-over
  std::function<void()> on_append;
};

DecodeOptions bounded(double max_seconds, std::optional<std::uint64_t> available = std::nullopt) {
  DecodeOptions options{testing::real_ffmpeg_finder()};
  options.limits.max_meeting_seconds = max_seconds;
  options.limits.available_memory = [available] { return available; };
  return options;
}

TEST(DecodeBound, AFileThatStatesMoreIsRefusedBeforeAnythingIsDecoded) {
  TempDir dir;
  // Twenty minutes of silence at 1 kHz: a few tens of kilobytes.
  const fs::path flac = silence(dir / "long.flac", 1'000, 1'200, {"-c:a", "flac", "-y"});
  // A WAV header that claims 18 hours: the reader goes by what the file holds (1 s).
  const fs::path wav = dir / "lying.wav";
  {
    std::string header =
        "RIFF\xf0\xff\xff\x7f"
        "WAVEfmt ";
    const std::uint8_t fmt[] = {16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2, 0, 16, 0};
    header.append(reinterpret_cast<const char*>(fmt), sizeof fmt);
    header += "data\xc0\xff\xff\x7f";
    testing::write_file(wav, header + std::string(32'000, '\0'));
  }
  constexpr std::uint64_t kAvailable = 100ull << 20;
  struct Case {
    const char* name;
    fs::path file;
    DecodeOptions options;
    std::string error;  // empty: decoded, within the bound
  };
  const std::vector<Case> cases = {
      {"longer than a meeting may last", flac, bounded(600),
       "The file's audio lasts 20 min 00 s, longer than the 10 min 00 s one meeting may last"},
      {"more than the memory holds", flac, bounded(kMaxMeetingSeconds, kAvailable),
       "The file's audio lasts 20 min 00 s, which needs about 110 MB of memory to transcribe, and 100 MB is available"},
      {"within both", flac, bounded(3'600, 2 * kAvailable), ""},
      {"a header that claims more than the file holds", wav, bounded(60), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSink sink;
    std::vector<std::uint32_t> progress;
    auto decoded = decode_audio_file_into(
        c.file, sink, [&](std::uint32_t p, const std::string&) { progress.push_back(p); }, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
    EXPECT_EQ(sink.values, 0u);
    EXPECT_TRUE(progress.empty());
  }
  CountingSink held;
  ASSERT_TRUE(decode_audio_file_into(wav, held, {}, bounded(60)).has_value());
  EXPECT_EQ(held.frames(), 16'000u);
  // The validation refuses the same files, from their stated length.
  auto probed = probe_audio_file(flac.string(), bounded(600));
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), cases[0].error);
}

TEST(DecodeBound, AFileThatTurnsOutLongerStopsAtTheBound) {
  TempDir dir;
  // Ninety seconds that no header states: raw AAC (its length only guessed from the bit
  // rate) and a live WebM (none at all, converted through ffmpeg first).
  const fs::path aac = silence(dir / "stream.aac", 8'000, 90, {"-c:a", "aac", "-f", "adts", "-y"});
  const fs::path webm = lengthless_webm(dir / "live.webm", 90);
  for (const fs::path& file : {aac, webm}) {
    SCOPED_TRACE(file.filename().string());
    CountingSink sink;
    auto decoded = decode_audio_file_into(file, sink, {}, bounded(60));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "The audio goes on past 1 min 00 s, the longest one meeting may last");
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
    // What was held stayed within a packet of the bound.
    const double rate = file == aac ? 8'000.0 : 48'000.0;
    EXPECT_LE(static_cast<double>(sink.frames()), 60.5 * rate);
    // With room for it, the whole file decodes.
    CountingSink whole;
    auto all = decode_audio_file_into(file, whole, {}, bounded(120));
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_NEAR(all->duration_seconds, 90.0, 0.3);  // AAC adds its priming
  }
  // A cut file decodes what it holds.
  const fs::path cut = dir / "cut.flac";
  {
    const std::string whole = testing::read_file(silence(dir / "full.flac", 8'000, 90, {"-c:a", "flac", "-y"}));
    testing::write_file(cut, whole.substr(0, whole.size() / 2));
  }
  CountingSink part;
  auto decoded = decode_audio_file_into(cut, part, {}, bounded(120));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_GT(decoded->duration_seconds, 10.0);
  EXPECT_LT(decoded->duration_seconds, 80.0);
}

TEST(DecodeBound, TheConversionWritesNoMoreThanTheBoundAtTheSourcesRateAndChannels) {
  TempDir dir;
  const fs::path webm = lengthless_webm(dir / "live.webm", 2);
  const fs::path args_file = dir / "args";
  // Notes its arguments, then writes 20 s of 48 kHz mono, whatever it was asked.
  const fs::path writer = testing::ffmpeg_standin(
      dir.path(), "ffmpeg-writer",
      "case \" $* \" in *\" -version \"*) exec '" + testing::real_ffmpeg().string() +
          "' \"$@\";; esac\n"
          "echo \"$@\" > '" +
          args_file.string() +
          "'\n"
          "for last; do :; done\n"
          "exec '" +
          testing::real_ffmpeg().string() +
          "' -nostdin -v error -f lavfi -i anullsrc=r=48000:cl=mono -t 20 -c:a pcm_s16le -y \"$last\"");
  DecodeOptions options = bounded(10);
  options.ffmpeg_finder = ffmpeg::fixed_finder(writer);
  auto decoded = decode_audio_file(webm, {}, options);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "The audio goes on past 10 s, the longest one meeting may last");
  // 10 s of 48 kHz mono 16-bit PCM, and room for the header.
  EXPECT_NE(testing::read_file(args_file).find(" -fs " + std::to_string(10 * 48'000 * 2 + 65'536) + " "),
            std::string::npos)
      << testing::read_file(args_file);
  EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
}

TEST(DecodeBound, TheValidationLearnsALengthWithoutConvertingOrWritingAnything) {
  TempDir dir;
  const fs::path webm = lengthless_webm(dir / "live.webm", 90);
  // No ffmpeg at all: the container is read in process.
  DecodeOptions options = bounded(120);
  options.ffmpeg_finder = [] { return std::optional<fs::path>(); };
  auto info = probe_audio_file(webm.string(), options);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_NEAR(info->duration_seconds, 90.0, 0.1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  auto too_long = probe_audio_file(webm.string(), bounded(60));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "The audio goes on past 1 min 00 s, the longest one meeting may last");
}

TEST(DecodeBound, ACancelIsHeardBetweenTwoPackets) {
  TempDir dir;
  const fs::path flac = silence(dir / "long.flac", 16'000, 1'200, {"-c:a", "flac", "-y"});
  std::stop_source stop;
  DecodeOptions options = bounded(kMaxMeetingSeconds);
  options.stop = stop.get_token();
  CountingSink sink;
  // The first report (10 %) asks for the stop.
  auto decoded = decode_audio_file_into(
      flac, sink, [&](std::uint32_t, const std::string&) { stop.request_stop(); }, options);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "Decoding cancelled");
  EXPECT_LT(sink.frames(), 1'200u * 16'000u / 5);
}

// The 16 kHz result of a decoding costs what it holds, whatever length the file states:
// the right one, none, or one far too short (each a regrowth by doubling before).
TEST(DecodeBound, TheConvertedAudioCostsWhatItHoldsWhateverLengthTheFileStates) {
  TempDir dir;
  // Three minutes of a 90 Hz tone at 1 kHz: 2.88 million samples at 16 kHz (11.5 MB).
  const fs::path stated = dir / "stated.flac";
  {
    auto r = testing::run_process({testing::real_ffmpeg().string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "sine=frequency=90:sample_rate=1000:duration=180", "-c:a", "flac", "-y",
                                   stated.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  const struct {
    const char* name;
    fs::path file;
  } cases[] = {
      {"its length stated", stated},
      {"no length stated", flac_stating(stated, dir / "none.flac", 0)},
      {"a tenth of its length stated", flac_stating(stated, dir / "tenth.flac", 18'000)},
  };
  std::vector<float> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingSpeechConverter converter;
    auto decoded = decode_audio_file_into(c.file, converter, {}, bounded(kMaxMeetingSeconds));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const std::vector<float> speech = converter.finish();
    EXPECT_EQ(speech.size(), 2'880'000u);
    EXPECT_EQ(speech.capacity(), speech.size());
    // The samples, and while they were gathered and joined two blocks more at most.
    const std::size_t held = speech.size() * sizeof(float);
    EXPECT_LE(converter.peak_result_bytes(), held + 2 * SampleBlocks::kDefaultBlockValues * sizeof(float));
    EXPECT_GE(converter.peak_result_bytes(), held);
    if (first.empty()) {
      first = speech;
    } else {
      EXPECT_TRUE(speech == first);
    }
  }
}

// Blocks join in order, across their edges and with a part-filled last one; what they
// held at most is the blocks mapped and, while joining, the copy so far.
TEST(DecodeBound, SampleBlocksJoinInOrder) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{61}}) {
    SCOPED_TRACE(count);
    SampleBlocks blocks(8);
    std::vector<float> expected;
    for (std::size_t i = 0; i < count;) {
      std::vector<float> piece;
      for (std::size_t n = 0; n < 1 + i % 11 && i < count; ++n, ++i) piece.push_back(static_cast<float>(i));
      blocks.append(piece);
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(blocks.size(), count);
    const std::vector<float> joined = blocks.join();
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(blocks.size(), 0u);
    const std::size_t mapped = (count + 7) / 8 * 8 * sizeof(float);
    EXPECT_EQ(blocks.peak_bytes(), count == 0 ? 0 : mapped + std::min<std::size_t>(count, 8) * sizeof(float));
  }
  // Each block is gone over once copied; a stop ends the join between two blocks.
  SampleBlocks blocks(8);
  const std::vector<float> twenty(20, 1.0f);
  blocks.append(twenty);
  std::vector<std::size_t> seen;
  std::stop_source stop;
  const std::vector<float> part = blocks.join(
      [&](std::span<float> block) {
        seen.push_back(block.size());
        for (float& v : block) v = 2.0f;
        if (seen.size() == 2) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(seen, (std::vector<std::size_t>{8, 8}));
  EXPECT_EQ(part, std::vector<float>(16, 2.0f));
  EXPECT_EQ(blocks.size(), 0u);
}

// A packet can decode to hours: a low-rate FLAC in frames of 65,535 samples (8 Hz: 2 h
// 16 min a frame; 1 Hz: 18 h 12 min) that states no length. The bound is checked before
// any of a packet's audio goes on, and the audio goes on in slices of two seconds.
TEST(DecodeBound, APacketOfHoursIsRefusedBeforeItPassesTheBound) {
  TempDir dir;
  const std::vector<std::string> long_frames = {"-c:a", "flac", "-frame_size", "65535", "-y"};
  // Four frames, the last one short: 9 h 06 min.
  const fs::path eight = flac_stating(silence(dir / "8hz.flac", 8, 32'760, long_frames), dir / "8.flac", 0);
  const fs::path one = flac_stating(silence(dir / "1hz.flac", 1, 65'535, long_frames), dir / "1.flac", 0);
  EXPECT_LT(fs::file_size(one), 10'000u);
  struct Case {
    const char* name;
    fs::path file;
    DecodeOptions options;
    std::string error;
    std::uint64_t frames_handed;
  };
  const std::vector<Case> cases = {
      {"a first packet past the bound", eight, bounded(3'600),
       "The audio goes on past 1 hour, the longest one meeting may last", 0},
      {"a second packet past it", eight, bounded(10'000),
       "The audio goes on past 2 h 46 min, the longest one meeting may last", 65'535},
      // 400 MiB available: at most 1 h 12 min, while the one frame is 18 h.
      {"one packet past what the memory holds", one, bounded(kMaxMeetingSeconds, 400ull << 20),
       "The audio goes on past 1 h 12 min, the most that the available memory (400 MB) can hold to transcribe", 0},
      {"within the bound", eight, bounded(kMaxMeetingSeconds), "", 32'760 * 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSink sink;
    auto decoded = decode_audio_file_into(c.file, sink, {}, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
    }
    EXPECT_EQ(sink.frames(), c.frames_handed);
    EXPECT_LE(sink.largest, c.file == eight ? 16u : 2u);  // two seconds at a time
  }
  // The validation refuses the 1 Hz file as the decoding does, at its first packet.
  auto probed = probe_audio_file(one.string(), bounded(kMaxMeetingSeconds, 400ull << 20));
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), cases[2].error);
}

TEST(DecodeBound, ACancelIsHeardWithinASliceOfAPacket) {
  TempDir dir;
  const fs::path eight = flac_stating(
      silence(dir / "8hz.flac", 8, 65'535 / 8, {"-c:a", "flac", "-frame_size", "65535", "-y"}), dir / "8.flac", 0);
  std::stop_source stop;
  DecodeOptions options = bounded(kMaxMeetingSeconds);
  options.stop = stop.get_token();
  // Converted to 16 kHz as an import does: the stop comes with the first slice.
  StreamingSpeechConverter converter;
  struct StoppingSink final : DecodedAudioSink {
    DecodedAudioSink& to;
    std::stop_source& stop;
    std::uint64_t values = 0;
    StoppingSink(DecodedAudioSink& to_given, std::stop_source& stop_given) : to(to_given), stop(stop_given) {}
    void start(std::uint32_t rate, std::uint16_t channels) override { to.start(rate, channels); }
    void append(std::span<const float> interleaved) override {
      to.append(interleaved);
      values += interleaved.size();
      stop.request_stop();
    }
  } sink(converter, stop);
  auto decoded = decode_audio_file_into(eight, sink, {}, options);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "Decoding cancelled");
  EXPECT_EQ(sink.values, 16u);  // two seconds of the frame's 2 h 16 min
  EXPECT_EQ(converter.finish().size(), 32'000u);
}

// A frame lasts its samples at the rate it states itself, whatever the stream header
// says: it is held against the bound before any of it is converted, and converted one
// slice of output at a time, so that the conversion holds one slice whatever the frame
// states, a cancel is heard within a slice, and a file within the bound decodes whole.
TEST(DecodeBound, AFrameLastsItsSamplesAtTheRateItStates) {
  TempDir dir;
  using velmora::testing::FlacFrames;
  constexpr std::uint64_t k100MiB = 100ull << 20;  // a bound of 18 min 12 s
  struct Case {
    const char* name;
    int stream_rate;
    int channels;
    std::vector<FlacFrames> frames;
    std::optional<std::uint64_t> available = std::nullopt;  // none: only the meeting's day bounds it
    bool cancel_at_first_slice = false;
    std::string error = "";  // empty: decoded whole
    double seconds = 0.0;    // of audio decoded; for a refusal, at least this much
  };
  const std::vector<Case> cases = {
      {.name = "frames of 1,000 samples at 1 Hz after 8 kHz ones, the second past what the memory holds",
       .stream_rate = 8'000,
       .channels = 1,
       .frames = {{20, 4'096, 8'000}, {3, 1'000, 1}},
       .available = k100MiB,
       .error = "The audio goes on past 18 min 12 s, the most that the available memory (100 MB) can hold to "
                "transcribe",
       // The converter holds back the last 32 samples of the first (its filter's delay).
       .seconds = 20 * 4'096 / 8'000.0 + 1'000 - 40},
      {.name = "frames of 4,096 samples at 1 Hz in eight channels, within the bound",
       .stream_rate = 1'000,
       .channels = 8,
       .frames = {{10, 4'096, 1'000}, {2, 4'096, 1}},
       .seconds = 10 * 4'096 / 1'000.0 + 2 * 4'096},
      {.name = "frames at a higher rate than the stream's",
       .stream_rate = 8'000,
       .channels = 2,
       .frames = {{10, 4'096, 8'000}, {4, 4'096, 48'000}, {1, 4'096, 96'000}},
       .seconds = 10 * 4'096 / 8'000.0 + 4 * 4'096 / 48'000.0 + 4'096 / 96'000.0},
      {.name = "a cancel inside a frame of 4,096 samples at 1 Hz",
       .stream_rate = 8'000,
       .channels = 1,
       .frames = {{1, 4'096, 1}},
       .cancel_at_first_slice = true,
       .error = "Decoding cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "frames.flac";
    testing::write_file(file, testing::hand_made_flac(c.stream_rate, c.channels, c.frames));
    DecodeOptions options = bounded(kMaxMeetingSeconds, c.available);
    DecodeMemory memory;
    options.memory = &memory;
    std::stop_source stop;
    options.stop = stop.get_token();
    CountingSink sink;
    if (c.cancel_at_first_slice) sink.on_append = [&] { stop.request_stop(); };
    auto decoded = decode_audio_file_into(file, sink, {}, options);
    const double seconds = static_cast<double>(sink.frames()) / c.stream_rate;
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_NEAR(decoded->duration_seconds, c.seconds, 0.01);  // all of it, never a part
      EXPECT_NEAR(seconds, c.seconds, 0.01);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
      EXPECT_GE(seconds, c.seconds);
      if (c.cancel_at_first_slice) {
        EXPECT_GT(sink.frames(), 0u);
        EXPECT_LE(sink.frames(), 2u * c.stream_rate);  // the first slice, of 4,096 s
      }
    }
    // One slice of the stream's rate at a time, converted and handed over.
    const std::uint64_t slice_values = 2ull * c.stream_rate * c.channels;
    EXPECT_LE(sink.largest, slice_values);
    EXPECT_GT(memory.conversion_peak_bytes, 0u);
    EXPECT_LE(memory.conversion_peak_bytes, slice_values * sizeof(float));
  }

  // Converted to 16 kHz as an import converts it, the refused file took no more than the
  // bound's audio; and the validation refuses it as the decoding does.
  const fs::path file = dir / "first.flac";
  testing::write_file(file, testing::hand_made_flac(cases[0].stream_rate, 1, cases[0].frames));
  StreamingSpeechConverter converter;
  auto decoded = decode_audio_file_into(file, converter, {}, bounded(kMaxMeetingSeconds, k100MiB));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), cases[0].error);
  EXPECT_LE(converter.peak_result_bytes(), static_cast<double>(k100MiB) / kTranscribedBytesPerSecond * 16'000 * 4);
  auto probed = probe_audio_file(file.string(), bounded(kMaxMeetingSeconds, k100MiB));
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), cases[0].error);
}

// Memory that the machine does not give ends the decoding with the bound's refusal,
// never with the allocator's own text.
TEST(DecodeBound, AnAllocationThatFailsIsTheBoundsRefusal) {
  TempDir dir;
  const fs::path flac = silence(dir / "short.flac", 8'000, 10, {"-c:a", "flac", "-y"});
  struct RefusingSink final : DecodedAudioSink {
    void start(std::uint32_t, std::uint16_t) override {}
    void append(std::span<const float>) override { throw std::bad_alloc(); }
  };
  const struct {
    DecodeOptions options;
    std::string error;
  } cases[] = {
      {bounded(kMaxMeetingSeconds, 400ull << 20),
       "The audio goes on past 1 h 12 min, the most that the available memory (400 MB) can hold to transcribe"},
      {bounded(kMaxMeetingSeconds), "The audio needs more memory than is available to transcribe it"},
  };
  for (const auto& c : cases) {
    RefusingSink sink;
    auto decoded = decode_audio_file_into(flac, sink, {}, c.options);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(DecodeBound, LengthsAndSizesForMessages) {
  EXPECT_EQ(length_text(45.9), "45 s");
  EXPECT_EQ(length_text(750), "12 min 30 s");
  EXPECT_EQ(length_text(4 * 3600 + 5 * 60 + 59), "4 h 05 min");
  EXPECT_EQ(length_text(200 * 3600.0), "200 h 00 min");
  EXPECT_EQ(memory_text(512.0 * 1024 * 1024), "512 MB");
  EXPECT_EQ(memory_text(3.3 * 1024 * 1024 * 1024), "3.3 GB");
  const LengthBound day = LengthBound::measure({.max_meeting_seconds = kMaxMeetingSeconds, .available_memory = {}});
  EXPECT_EQ(day.max_seconds(), kMaxMeetingSeconds);
  EXPECT_EQ(day.refuse_stated(200 * 3600.0).value_or(""),
            "The file's audio lasts 200 h 00 min, longer than the 24 hours one meeting may last");
  EXPECT_FALSE(day.refuse_stated(4 * 3600.0).has_value());
  const LengthBound memory = LengthBound::measure({.max_meeting_seconds = kMaxMeetingSeconds, .available_memory = [] {
                                                     return std::optional<std::uint64_t>(2'160'000'000);
                                                   }});
  EXPECT_EQ(memory.max_seconds(), 22'500.0);  // 6 h 15 min at 96,000 bytes a second
  EXPECT_EQ(memory.refuse_running(),
            "The audio goes on past 6 h 15 min, the most that the available memory (2.0 GB) can hold to transcribe");
}

}  // namespace
}  // namespace velmora::audio
