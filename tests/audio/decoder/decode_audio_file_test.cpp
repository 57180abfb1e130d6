// Decoding audio files of every accepted format, with and without the ffmpeg
// pre-conversion, and what happens to damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoder/decode_audio_file.h"
#include "audio/decoder/libav_decode.h"
#include "audio/decoder/resample_16k.h"
#include "audio/decoder/temporary_wav.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/log_capture.h"
#include "audio/sine_fit.h"
#include "core/log.h"
#include "support/eventually.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

constexpr const char* kDecodeAudioFileTestTarget = "app_lib::audio::decoder";

struct ProgressCall {
  std::uint32_t percent;
  std::string message;
};

// Keeps every progress call in order. The callback holds a pointer to this object, so the log must
// stay where it is and outlive the decoding that reports to it.
struct ProgressLog {
  std::vector<ProgressCall> calls;
  AudioProgress callback() {
    return [this](std::uint32_t percent, const std::string& message) { calls.push_back({percent, message}); };
  }
};

// Picks one channel out of interleaved samples by starting at its index and stepping over the
// others: in stereo, channel 1 takes samples 1, 3, 5 and so on. The index must be below the
// channel count.
std::vector<float> channel(const DecodedAudio& audio, std::size_t which) {
  std::vector<float> out;
  for (std::size_t i = which; i < audio.samples.size(); i += audio.channels) out.push_back(audio.samples[i]);
  return out;
}

DecodeOptions with_real_ffmpeg() { return DecodeOptions{testing::real_ffmpeg_finder()}; }

TEST(DecodeAudioFile, EveryAcceptedFormatGivesItsRateChannelsLengthAndTones) {
  struct Case {
    const char* file;
    std::vector<std::string> encode;
    std::uint32_t rate;
    double duration_tolerance;  // codecs add priming and padding
    bool preconverted;
  };
  // Opus works at 48 kHz, so its rows make the tone at that rate and expect it back. The container
  // decides on the conversion, not the codec: FLAC in a .flac file is read directly, FLAC in a
  // .mkv file is converted first, and the letter case of the extension makes no difference.
  const std::vector<Case> cases = {
      {"pcm.wav", {"-c:a", "pcm_s16le"}, 44'100, 0.001, false},
      {"adpcm.wav", {"-c:a", "adpcm_ima_wav"}, 44'100, 0.01, false},
      {"tone.flac", {"-c:a", "flac"}, 44'100, 0.001, false},
      {"tone.mp3", {"-c:a", "libmp3lame"}, 44'100, 0.06, false},
      {"tone.m4a", {"-c:a", "aac"}, 44'100, 0.06, false},
      {"tone.mp4", {"-c:a", "aac"}, 44'100, 0.06, false},
      {"raw.aac", {"-c:a", "aac", "-f", "adts"}, 44'100, 0.06, false},
      {"tone.ogg", {"-c:a", "libvorbis"}, 44'100, 0.06, false},
      {"tone.mkv", {"-c:a", "flac"}, 44'100, 0.01, true},
      {"tone.webm", {"-c:a", "libopus"}, 48'000, 0.06, true},
      {"tone.wma", {"-c:a", "wmav2"}, 44'100, 0.06, true},
      {"LOUD.MKV", {"-c:a", "flac", "-f", "matroska"}, 44'100, 0.01, true},
      {"Mixed.WebM", {"-c:a", "libopus", "-f", "webm"}, 48'000, 0.06, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = testing::make_tone_file(dir / c.file, c.encode, static_cast<int>(c.rate));
    ProgressLog progress;
    auto decoded = decode_audio_file(file, progress.callback(), with_real_ffmpeg());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, c.rate);
    EXPECT_EQ(decoded->channels, 2);
    // Exact, not near: the duration has to come from the decoded samples themselves. 176,400
    // stereo samples at 44,100 Hz are 88,200 frames, so 2.0 s.
    EXPECT_EQ(decoded->duration_seconds,
              static_cast<double>(decoded->samples.size() / 2) / static_cast<double>(decoded->sample_rate));
    EXPECT_NEAR(decoded->duration_seconds, 2.0, c.duration_tolerance);
    // One second from the middle: the left channel is the 440 Hz tone, the right 660 Hz.
    const auto left = channel(*decoded, 0), right = channel(*decoded, 1);
    // At 44,100 Hz this is frames 22,050 to 66,150, from 0.5 s to 1.5 s, clear of the priming and
    // padding at both ends.
    const std::size_t from = c.rate / 2, to = from + c.rate;
    // The fit is made at the frequency expected for the channel, so swapped or mixed channels
    // leave a large residual and fail here.
    EXPECT_LT(testing::fit_sine(left, from, to, testing::kLeftTone, c.rate).residual_db, -20.0);
    EXPECT_LT(testing::fit_sine(right, from, to, testing::kRightTone, c.rate).residual_db, -20.0);
    // The level counts as well as the shape: a sample format scaled wrongly by a factor of two
    // would still fit the sine but give about 0.06 or 0.25.
    EXPECT_NEAR(testing::fit_sine(left, from, to, testing::kLeftTone, c.rate).amplitude, 0.125, 0.02);

    ASSERT_FALSE(progress.calls.empty());
    // The conversion announces itself before any decoding progress, so the first message tells
    // which path the file took.
    const bool converted = progress.calls.front().message == "Converting audio format with FFmpeg...";
    EXPECT_EQ(converted, c.preconverted);
    EXPECT_EQ(progress.calls.back().percent, 100u);
    EXPECT_EQ(progress.calls.back().message, "Decoding complete");
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());

    // Converted to 16 kHz mono while decoding, as imports do: the samples of the
    // whole-file conversion, the same facts and the same progress.
    ProgressLog speech_progress;
    auto speech = decode_audio_file_to_16k(file, speech_progress.callback(), with_real_ffmpeg());
    ASSERT_TRUE(speech.has_value()) << speech.error();
    EXPECT_EQ(speech->source_rate, decoded->sample_rate);
    EXPECT_EQ(speech->source_channels, decoded->channels);
    EXPECT_EQ(speech->duration_seconds, decoded->duration_seconds);
    // The streaming conversion must match the whole-file one sample for sample, with no tolerance,
    // so the way the input is split into blocks may not show in the result.
    EXPECT_TRUE(speech->samples == resample_to_16k_parallel(*decoded));
    ASSERT_EQ(speech_progress.calls.size(), progress.calls.size());
    for (std::size_t i = 0; i < progress.calls.size(); ++i) {
      EXPECT_EQ(speech_progress.calls[i].percent, progress.calls[i].percent);
      EXPECT_EQ(speech_progress.calls[i].message, progress.calls[i].message);
    }
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
  }
}

TEST(DecodeAudioFile, ProgressComesInStepsOfTenWhenTheLengthIsKnown) {
  struct Case {
    const char* file;
    std::vector<std::string> encode;
    bool length_known;
  };
  // The option -write_xing 0 leaves out the header frame that would state the length of the MP3;
  // raw ADTS has no place for a length at all.
  const std::vector<Case> cases = {
      {"known.wav", {"-c:a", "pcm_s16le"}, true},
      {"known.flac", {"-c:a", "flac"}, true},
      // libav only guesses these lengths from the bit rate.
      {"unknown.aac", {"-c:a", "aac", "-f", "adts"}, false},
      {"unknown.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = testing::make_tone_file(dir / c.file, c.encode, 44'100, 4.0);
    ProgressLog progress;
    ASSERT_TRUE(decode_audio_file(file, progress.callback(), with_real_ffmpeg()));
    ASSERT_FALSE(progress.calls.empty());
    const ProgressCall last = progress.calls.back();
    EXPECT_EQ(last.percent, 100u);
    EXPECT_EQ(last.message, "Decoding complete");
    // Takes off the closing call, which comes whether or not the length is known, so that only the
    // step messages remain.
    progress.calls.pop_back();
    // Without a reliable length no percentage may be reported: the closing call has to be the only
    // one.
    if (!c.length_known) {
      EXPECT_TRUE(progress.calls.empty());
      continue;
    }
    ASSERT_GE(progress.calls.size(), 5u);
    // Starting from 0 makes the first report 10 or more. Steps may be larger than ten, since one
    // packet can pass over a mark: 10 then 25 is accepted, 10 then 19 is not.
    std::uint32_t previous = 0;
    for (const auto& call : progress.calls) {
      EXPECT_GE(call.percent, previous + 10) << call.message;
      EXPECT_LE(call.percent, 100u);
      EXPECT_EQ(call.message, "Decoding audio: " + std::to_string(call.percent) + "%");
      previous = call.percent;
    }
  }
}

TEST(DecodeAudioFile, DamagedStreamsDecodeWhatTheyCan) {
  TempDir dir;
  velmora::testing::LogCapture capture;

  // Garbage over a stretch in the middle of an MP3: the frames around it still decode.
  const fs::path corrupt = testing::make_tone_file(dir / "corrupt.mp3", {"-c:a", "libmp3lame"}, 44'100, 4.0);
  {
    std::string bytes = velmora::testing::read_file(corrupt);
    // The bytes follow from the position alone, so equal files are damaged equally on every run.
    // The stretch must end inside the file, which takes at least 6,000 bytes.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3'000; ++i) bytes[i] = static_cast<char>(i * 7919);
    velmora::testing::write_file(corrupt, bytes);
  }
  auto decoded = decode_audio_file(corrupt, {}, with_real_ffmpeg());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Most of the four seconds must survive the damage; the upper bound leaves room for the padding
  // of the codec.
  EXPECT_GT(decoded->duration_seconds, 3.0);
  EXPECT_LT(decoded->duration_seconds, 4.1);

  // A FLAC file cut in the middle decodes its first half.
  const fs::path truncated = testing::make_tone_file(dir / "cut.flac", {"-c:a", "flac"}, 44'100, 4.0);
  // The cut leaves the header at the front untouched, so a result near two seconds shows that the
  // length comes from decoded samples. The bounds are wide because half of the bytes of a
  // compressed file need not be half of its time.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  decoded = decode_audio_file(truncated, {}, with_real_ffmpeg());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_GT(decoded->duration_seconds, 1.5);
  EXPECT_LT(decoded->duration_seconds, 2.5);
  EXPECT_EQ(decoded->channels, 2);
}

// A file whose packets mostly fail is no success with the little that decoded: the
// decoding says how much could not be read, and logs the failures once, with their
// number, and libav's own complaints a few lines at most. A few that fail leave the rest
// (and ffmpeg's conversion of a Matroska file whose packets mostly fail fails itself).
TEST(DecodeAudioFile, AFileWhosePacketsMostlyFailSaysHowMuchCouldNotBeRead) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  const fs::path mostly = dir / "mostly.aac";
  std::size_t frames = 0;
  // The callback is asked for each frame and returns true to spoil it, and the function returns
  // how many were spoiled. Frames 0, 20, 40 and so on stay whole: of 100 frames 95 are spoiled,
  // and of 60 s only 3 s remain. The last index plus one gives the total for the log check below.
  const std::size_t spoiled = testing::aac_with_spoiled_frames(mostly, 60.0, [&](std::size_t i) {
    frames = i + 1;
    return i % 20 != 0;
  });
  const fs::path few = dir / "few.aac";
  // The reverse proportion: frames 1, 21, 41 and so on are spoiled, one in twenty, which leaves 57
  // of the 60 seconds. Frame 0 stays whole, so the stream still starts with a good frame.
  testing::aac_with_spoiled_frames(few, 60.0, [](std::size_t i) { return i % 20 == 1; });
  const fs::path mkv = dir / "mostly.mkv";
  // Copying the stream moves the packets into Matroska without decoding them, so the damage goes
  // along and meets ffmpeg only in the conversion.
  auto remux = velmora::testing::run_process({testing::real_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                              mostly.string(), "-c", "copy", "-y", mkv.string()});
  ASSERT_EQ(remux.exit_status, 0) << remux.err;
  struct Case {
    fs::path file;
    std::string error_start;  // empty: decoded
    double seconds;
  };
  const std::vector<Case> cases = {
      {mostly,
       "Only 3 s of the file's 1 min 00 s of audio could be read: " + std::to_string(spoiled) +
           " of its packets could not be decoded",
       0},
      {few, "", 57.0},
      {mkv, "FFmpeg conversion failed with exit code: 69.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    capture.clear();
    auto decoded = decode_audio_file(c.file, {}, with_real_ffmpeg());
    if (c.error_start.empty()) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_NEAR(decoded->duration_seconds, c.seconds, 0.2);
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().starts_with(c.error_start)) << decoded.error();
  }
  // The loop above has already decoded this file once. Clearing first and decoding it once more
  // makes the counts below belong to a single decoding, and the flush has to come before the first
  // of them.
  capture.clear();
  ASSERT_FALSE(decode_audio_file(mostly, {}, with_real_ffmpeg()).has_value());
  log::flush();
  constexpr const char* kTarget = "app_lib::audio::decoder";
  // Thousands of packets may fail, yet only the first is logged by itself; the summary that
  // follows carries both totals.
  EXPECT_EQ(capture.count("WARN", kTarget, "Error decoding packet: "), 1u);
  EXPECT_EQ(capture.count("WARN", kTarget,
                          std::to_string(spoiled) + " of " + std::to_string(frames) +
                              " packets could not be decoded (the first: "),
            1u);
  // Twenty of libav's, then one line that counts the rest.
  EXPECT_EQ(capture.count("DEBUG", kTarget, "libav: "), 21u);
  EXPECT_EQ(capture.count("DEBUG", kTarget, "more messages not logged"), 1u);
}

TEST(DecodeAudioFile, FilesWithoutDecodableAudioFail) {
  TempDir dir;
  // A length of zero gives a WAV with a valid header and no samples: it opens and has a track, and
  // fails only when nothing has come out at the end.
  const fs::path header_only = testing::make_tone_file(dir / "empty.wav", {"-c:a", "pcm_s16le", "-t", "0"});
  // An MPEG audio frame starts with a 0xFF byte, and this content has none, so there is no frame
  // for the probe to find.
  velmora::testing::write_file(dir / "noise.mp3", std::string(20'000, '\x5a'));
  velmora::testing::write_file(dir / "zero.flac", "");
  // Video only: an audio track is what counts.
  auto video = velmora::testing::run_process({testing::real_ffmpeg().string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "color=c=black:s=32x32:d=1", "-c:v", "mpeg4", "-y", (dir / "video.mp4").string()});
  ASSERT_EQ(video.exit_status, 0) << video.err;

  struct Case {
    fs::path file;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {header_only, "No audio samples decoded from file"},
      {dir / "noise.mp3", "Failed to probe audio format: "},
      // The extension alone makes libav take it for FLAC, without a rate.
      {dir / "zero.flac", "Unknown sample rate"},
      {dir / "video.mp4", "No audio track found in file"},
      {dir / "missing.wav", "Failed to open audio file '" + (dir / "missing.wav").string() +
                                "': No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_audio_file(c.file, {}, with_real_ffmpeg());
    ASSERT_FALSE(decoded.has_value()) << c.file;
    // Finding the text at position 0 makes this a prefix check; what follows the prefix is detail
    // from libav that may differ.
    EXPECT_EQ(decoded.error().rfind(c.error_start, 0), 0u) << c.file << ": " << decoded.error();
    auto speech = decode_audio_file_to_16k(c.file, {}, with_real_ffmpeg());
    ASSERT_FALSE(speech.has_value()) << c.file;
    // Both entry points have to fail with the same words, so a caller can switch between them
    // without new error handling.
    EXPECT_EQ(speech.error(), decoded.error());
  }
}

// A playlist or a concatenation script never makes the decoder read the files it names
// (stock libav would follow both of these).
TEST(DecodeAudioFile, NeverFollowsReferencesToOtherFiles) {
  TempDir dir;
  // The files named by the scripts exist and would decode. If they were absent, the decoding would
  // fail even when it followed the reference, and the test would prove nothing.
  testing::make_tone_file(dir / "other.mp3", {"-c:a", "libmp3lame"});
  testing::make_tone_file(dir / "other.wav", {"-c:a", "pcm_s16le"});
  velmora::testing::write_file(dir / "playlist.mp3",
                      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + (dir / "other.mp3").string() +
                          "\n#EXT-X-ENDLIST\n");
  // This script names its file relative to its own folder, while the playlist above uses a full
  // path, so both ways of reaching a neighbour are covered.
  velmora::testing::write_file(dir / "list.wav", "ffconcat version 1.0\nfile 'other.wav'\n");
  for (const char* name : {"playlist.mp3", "list.wav"}) {
    auto decoded = decode_audio_file(dir / name, {}, with_real_ffmpeg());
    // The message reads the decoded value, which is allowed here because it is built only when the
    // assertion fails, that is, when there is a value.
    ASSERT_FALSE(decoded.has_value()) << name << " decoded " << decoded->samples.size() << " samples";
    EXPECT_TRUE(decoded.error().starts_with("Failed to probe audio format: ")) << name << ": " << decoded.error();
  }
}

TEST(DecodeAudioFile, FirstFrameCorrectsTheChannelCountOfTheMetadata) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  const fs::path file = testing::make_tone_file(dir / "stereo.flac", {"-c:a", "flac"});
  // Calls the libav step directly to feed it a wrong channel count, as if the metadata had said
  // mono for a stereo file.
  auto decoded = decode_with_libav(file, "flac", {}, LibavDecodeOptions{.metadata_channels = 1});
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->channels, 2);
  // The length depends on the corrected count: 176,400 samples taken as mono at 44,100 Hz would be
  // 4 s instead of 2 s.
  EXPECT_NEAR(decoded->duration_seconds, 2.0, 0.001);
  log::flush();
  EXPECT_EQ(capture.count("INFO", kDecodeAudioFileTestTarget, "Channel count corrected: metadata=1 actual=2 (using actual)"), 1u);
}

TEST(DecodeAudioFile, PreConversionFailuresNameTheirCauseAndLeaveNothingBehind) {
  TempDir dir;
  const fs::path wma = testing::make_tone_file(dir / "talk.Wma", {"-c:a", "wmav2", "-f", "asf"});
  const fs::path flac = testing::make_tone_file(dir / "talk.flac", {"-c:a", "flac"});
  velmora::testing::write_file(dir / "broken.mkv", std::string(4'000, '\x11'));
  const auto no_output = testing::ffmpeg_standin(dir.path(), "ffmpeg-silent", "exit 0");
  // The shell kills itself, so there is no exit code and the error has to name the signal.
  const auto killed = testing::ffmpeg_standin(dir.path(), "ffmpeg-killed", "kill -9 $$");
  const auto removes = testing::ffmpeg_standin(dir.path(), "ffmpeg-removes", "eval \"out=\\${$#}\"; rm -f \"$out\"");
  // Plain text cannot be started as a program, so this failure comes before there is any process
  // or exit code.
  const auto unwritable = dir / "not-a-program";
  velmora::testing::write_file(unwritable, "plain text");

  struct Case {
    fs::path file;
    ffmpeg::FfmpegFinder finder;
    std::string error;  // a prefix when it ends in ": "
  };
  // The extension is quoted as the file spells it, hence ".Wma" in the first message.
  const std::vector<Case> cases = {
      {wma, ffmpeg::fixed_finder(std::nullopt),
       "FFmpeg not found. FFmpeg is required to decode .Wma files. Install the Debian package \"ffmpeg\" "
       "(apt-get install ffmpeg)."},
      {dir / "broken.mkv", testing::real_ffmpeg_finder(),
       "The .mkv file is not a Matroska file: Invalid data found when processing input"},
      {wma, ffmpeg::fixed_finder(testing::ffmpeg_standin(dir.path(), "ffmpeg-fails", "exit 1")),
       "FFmpeg conversion failed with exit code: 1. The file may be corrupted or in an unsupported format."},
      {wma, ffmpeg::fixed_finder(no_output), "FFmpeg produced an empty output file. The input may contain no audio."},
      {wma, ffmpeg::fixed_finder(killed),
       "FFmpeg conversion failed with exit code: signal 9. The file may be corrupted or in an unsupported format."},
      {wma, ffmpeg::fixed_finder(removes), "FFmpeg output file not found: "},
      {wma, ffmpeg::fixed_finder(unwritable), "Failed to spawn ffmpeg process: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " -> " + c.error);
    auto decoded = decode_audio_file(c.file, {}, DecodeOptions{c.finder});
    ASSERT_FALSE(decoded.has_value());
    // Messages ending in ": " go on with a path or a system error, so only their start is
    // compared; the others must match in full.
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(decoded.error().rfind(c.error, 0), 0u) << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.error);
    }
    // Whatever went wrong, the temporary folder beside the input must be gone by the time the
    // error is returned.
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
  }
  // Without ffmpeg, formats that need none still decode.
  EXPECT_TRUE(decode_audio_file(flac, {}, DecodeOptions{ffmpeg::fixed_finder(std::nullopt)}).has_value());
}

TEST(DecodeAudioFile, PreConversionReadsTheNamedContainerFromTheGivenFileOnly) {
  TempDir dir;
  const fs::path args = dir / "args.txt";
  // Records its arguments one per line, then converts as ffmpeg would.
  const auto recorder = testing::ffmpeg_standin(
      dir.path(), "ffmpeg-recorder",
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + "'\nexec '" +
          testing::real_ffmpeg().string() + "' -nostdin -v error \"$@\"");
  struct Case {
    const char* file;
    std::vector<std::string> encode;
    const char* demuxer;
  };
  const Case cases[] = {
      {"talk.mkv", {"-c:a", "flac"}, "matroska"},
      {"talk.WEBM", {"-c:a", "libopus", "-f", "webm"}, "webm"},
      {"talk.wma", {"-c:a", "wmav2"}, "asf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = testing::make_tone_file(dir / c.file, c.encode, 48'000);
    // A relative path goes in on purpose, to see below that ffmpeg is given the absolute one.
    const fs::path relative = fs::relative(file, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    auto decoded = decode_audio_file(relative, {}, DecodeOptions{ffmpeg::fixed_finder(recorder)});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_NEAR(decoded->duration_seconds, 2.0, 0.06);

    std::vector<std::string> lines;
    std::string text = velmora::testing::read_file(args);
    // Splits the record into lines. The recorder ends each argument with a newline, and the loop
    // relies on it: after a search that finds nothing, end + 1 would wrap round to 0.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // Five arguments before the input, the input, six output options and the output path make 13.
    ASSERT_EQ(lines.size(), 13u) << text;
    // ffmpeg applies options to the next file named, so these must stand before -i to govern the
    // input. The fixed demuxer stops it from guessing the format by content, and the whitelist
    // limits it to local files.
    const std::vector<std::string> before_input = {"-protocol_whitelist", "file", "-f", c.demuxer, "-i"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), before_input);
    // An absolute path starts with a slash, so ffmpeg cannot take a file name for an option or a
    // protocol.
    EXPECT_EQ(fs::path(lines[5]), fs::absolute(relative));
    // The -fs value bounds the size of the output. The -y is needed because the output file
    // already exists, and ffmpeg would otherwise decline to overwrite it.
    EXPECT_EQ((std::vector<std::string>(lines.begin() + 6, lines.begin() + 12)),
              (std::vector<std::string>{"-vn", "-acodec", "pcm_s16le", "-fs", std::to_string(kMaxConversionOutputBytes),
                                        "-y"}));
    // The output lies in a private folder of its own beside the input.
    const fs::path temporary(lines[12]);
    EXPECT_EQ(temporary.filename(), "audio.wav");
    const fs::path folder = temporary.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::absolute(relative).parent_path());
    const std::string name = folder.filename().string();
    // The folder name is the prefix and six more characters, which keep conversions beside each
    // other apart.
    EXPECT_EQ(name.size(), std::string(kTemporaryWavPrefix).size() + 6) << name;
    EXPECT_TRUE(name.starts_with(kTemporaryWavPrefix)) << name;
    // The folder was in use during the conversion and must have been removed when the decoding
    // returned.
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Files named like the formats that go through ffmpeg whose content is something else:
// ffmpeg would probe them and read, or wait for, whatever they name.
TEST(DecodeAudioFile, RefusesFilesThatAreNotTheContainerTheirNameSays) {
  TempDir dir;
  // A real recording of 7 s, unlike the two-second tones, so its length in a failure message shows
  // that a reference was followed.
  const fs::path other = testing::make_tone_file(dir / "other-meeting.ts", {"-c:a", "mp2", "-f", "mpegts"}, 48'000, 7.0);
  const fs::path tone_mp3 = testing::make_tone_file(dir / "tone.mp3", {"-c:a", "libmp3lame"});
  const std::string segment = "#EXTINF:7.0,\n" + other.string() + "\n";
  std::string repeated = "#EXTM3U\n#EXT-X-TARGETDURATION:7\n";
  // A hundred entries for the same file: followed, they would turn a small text into 700 s of
  // audio.
  for (int i = 0; i < 100; ++i) repeated += segment;
  repeated += "#EXT-X-ENDLIST\n";
  velmora::testing::write_file(dir / "pulls-other.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:7\n" + segment + "#EXT-X-ENDLIST\n");
  // Without the end marker a playlist counts as live, and a reader that followed it would keep
  // waiting for more segments.
  velmora::testing::write_file(dir / "never-ends.webm", "#EXTM3U\n#EXT-X-TARGETDURATION:7\n" + segment);
  velmora::testing::write_file(dir / "repeats.wma", repeated);
  velmora::testing::write_file(dir / "concat.mkv", "ffconcat version 1.0\nfile '" + other.string() + "'\n");
  // Here the content is sound audio that would decode under its own name; a wrong container alone
  // is enough for the refusal.
  fs::copy_file(tone_mp3, dir / "really-mp3.mkv");
  fs::copy_file(tone_mp3, dir / "really-mp3.wma");

  struct Case {
    const char* file;
    const char* error_start;
  };
  const Case cases[] = {
      {"pulls-other.mkv", "The .mkv file is not a Matroska file: "},
      {"never-ends.webm", "The .webm file is not a WebM file: "},
      {"repeats.wma", "The .wma file is not a Windows Media (ASF) file: "},
      {"concat.mkv", "The .mkv file is not a Matroska file: "},
      {"really-mp3.mkv", "The .mkv file is not a Matroska file: "},
      {"really-mp3.wma", "The .wma file is not a Windows Media (ASF) file: "},
  };
  // Whatever got past the checks would run this ffmpeg, which says so.
  const fs::path ran = dir / "ffmpeg-ran";
  // The marker file is created before the real ffmpeg takes over, so it exists even if the
  // conversion then fails.
  const auto watched = testing::ffmpeg_standin(dir.path(), "ffmpeg-watched",
                                               ": > '" + ran.string() + "'\nexec '" + testing::real_ffmpeg().string() +
                                                   "' -nostdin -v error \"$@\"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto decoded = decode_audio_file(dir / c.file, {}, DecodeOptions{ffmpeg::fixed_finder(watched)});
    ASSERT_FALSE(decoded.has_value()) << "decoded " << decoded->duration_seconds << " s";
    EXPECT_TRUE(decoded.error().starts_with(c.error_start)) << decoded.error();
    // No marker means that the refusal came before ffmpeg was started, and not from an error of
    // its own.
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
  }
}

TEST(DecodeAudioFile, PreConversionEndsAtItsStopItsTimeLimitAndItsOutputLimit) {
  TempDir dir;
  const fs::path mkv = testing::make_tone_file(dir / "talk.mkv", {"-c:a", "flac"});
  const fs::path pid_file = dir / "pid";
  const auto stuck = testing::stuck_ffmpeg(dir.path(), pid_file);
  auto stuck_pid = [&] { return testing::stuck_ffmpeg_pid(pid_file); };
  auto gone = [](pid_t pid) { return testing::process_gone(pid); };

  // The caller's stop.
  {
    std::stop_source stop;
    // The pid file shows that ffmpeg is running, so the stop hits a conversion in progress and not
    // one that has yet to begin. If the wait runs out, the stop is requested all the same, which
    // keeps the test from hanging. The thread is declared after the stop source and so is joined
    // before the source goes away.
    std::jthread stopper([&] {
      velmora::testing::eventually([&] { return fs::exists(pid_file); }, velmora::testing::scaled(std::chrono::seconds(20)),
                                   std::chrono::milliseconds(5));
      stop.request_stop();
    });
    DecodeOptions options{ffmpeg::fixed_finder(stuck)};
    options.stop = stop.get_token();
    auto decoded = decode_audio_file(mkv, {}, options);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "FFmpeg conversion cancelled");
    // Tells a stop during the conversion from one after a wait that ran out, and makes sure there
    // is a pid to read.
    ASSERT_TRUE(fs::exists(pid_file));
    EXPECT_TRUE(gone(stuck_pid()));
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
  }
  // The time limit.
  {
    // Otherwise the pid from the part above could be read again and its absence taken for success.
    fs::remove(pid_file);
    DecodeOptions options{ffmpeg::fixed_finder(stuck)};
    options.conversion_time_limit = std::chrono::milliseconds(300);
    auto decoded = decode_audio_file(mkv, {}, options);
    ASSERT_FALSE(decoded.has_value());
    // The message counts whole seconds, rounded up: 300 ms become 1 s and not 0 s.
    EXPECT_EQ(decoded.error(), "FFmpeg conversion did not finish within 1 s and was stopped");
    if (fs::exists(pid_file)) {
      EXPECT_TRUE(gone(stuck_pid()));
    }
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
  }
  // The output limit: two seconds of 44.1 kHz stereo are 352,844 bytes of WAV.
  {
    DecodeOptions options = with_real_ffmpeg();
    // 65,536 bytes, far below the 352,844 that the whole output needs, so the limit is reached
    // partway.
    options.conversion_output_limit = 64 * 1024;
    auto decoded = decode_audio_file(mkv, {}, options);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "FFmpeg conversion stopped: the converted audio would be larger than 64.0 KB");
    EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());
    // 1,048,576 bytes hold the whole output. The same file and options now succeed, so the failure
    // above came from the limit alone.
    options.conversion_output_limit = 1024 * 1024;
    EXPECT_TRUE(decode_audio_file(mkv, {}, options).has_value());
  }
}

TEST(TemporaryWav, CreatedExclusivelyAndRemovedWithItsGuard) {
  TempDir dir;
  fs::path first_path;
  {
    auto first = TemporaryWav::create_beside(dir / "in.mkv");
    ASSERT_TRUE(first.has_value()) << first.error();
    // Made for the same input while the first still exists, so the two must not share a path; two
    // conversions of one file can run side by side.
    auto second = TemporaryWav::create_beside(dir / "in.mkv");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(first->path(), second->path());
    first_path = first->path();
    EXPECT_TRUE(fs::is_regular_file(first_path));
    // The file is there from the start, empty, before any program writes to it.
    EXPECT_EQ(fs::file_size(first_path), 0u);
    // Only its owner may enter the folder that holds it.
    EXPECT_EQ(fs::status(first->folder()).permissions(), fs::perms::owner_all);
  }
  // Leaving the block destroyed both guards, which must take their folders with them and not only
  // the files inside.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(testing::names_starting_with(dir.path(), kTemporaryWavPrefix).empty());

  // The folder of the input has to exist already: it is not created on the way, and the system's
  // error comes back as it is.
  auto missing = TemporaryWav::create_beside(dir / "no-such-folder" / "in.mkv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::audio
