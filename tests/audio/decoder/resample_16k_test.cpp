// Folding decoded audio to 16 kHz mono: mix-down, range repair, the one-pass and the
// chunked parallel paths, and the fallback of a failing chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "audio/decoder/resample_16k.h"
#include "audio/log_capture.h"
#include "audio/sine_fit.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kResample16kTestTarget = "app_lib::audio::decoder";
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

DecodedAudio mono(std::vector<float> samples, std::uint32_t rate) {
  return DecodedAudio{std::move(samples), rate, 1, 0.0};
}

// Takes every third sample: exact for 48 -> 16 kHz, so seams show as any difference.
std::vector<float> decimate(std::span<const float> in) {
  std::vector<float> out;
  out.reserve(in.size() / 3 + 1);
  for (std::size_t i = 0; i < in.size(); i += 3) out.push_back(in[i]);
  return out;
}

// Converters that count their calls and decimate.
struct CountingResamplers {
  std::atomic<int> chunk_calls{0};
  std::atomic<int> whole_calls{0};
  std::mutex mutex;
  std::vector<std::size_t> chunk_sizes;
  int failing_chunk_size = -1;  // a chunk of this many samples fails

  Resamplers make() {
    return Resamplers{
        .chunk = [this](std::span<const float> in, std::uint32_t from,
                        std::uint32_t to) -> std::expected<std::vector<float>, std::string> {
          EXPECT_EQ(from, 48'000u);
          EXPECT_EQ(to, 16'000u);
          ++chunk_calls;
          {
            std::lock_guard lock(mutex);
            chunk_sizes.push_back(in.size());
          }
          if (static_cast<int>(in.size()) == failing_chunk_size) return std::unexpected(std::string("boom"));
          return decimate(in);
        },
        .whole = [this](std::span<const float> in, std::uint32_t, std::uint32_t) {
          ++whole_calls;
          return decimate(in);
        },
    };
  }
};

TEST(ResampleTo16k, RepairsRangeAndMixesDownWithoutConvertingSixteenKilohertz) {
  struct Case {
    const char* name;
    DecodedAudio input;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"in range", mono({0.5f, -1.0f, 1.0f, 0.0f}, 16'000), {0.5f, -1.0f, 1.0f, 0.0f}},
      {"peak 2.0 halves everything", mono({2.0f, 1.0f, -0.5f, -2.0f}, 16'000), {1.0f, 0.5f, -0.25f, -1.0f}},
      {"NaN and infinities become 0 and are not the peak", mono({kNaN, kInf, -kInf, 0.25f}, 16'000),
       {0.0f, 0.0f, 0.0f, 0.25f}},
      {"peak taken among finite samples only", mono({4.0f, kInf, -1.0f}, 16'000), {1.0f, 0.0f, -0.25f}},
      {"stereo averages its two channels", DecodedAudio{{0.2f, 0.4f, -1.0f, 1.0f, 1.0f, 0.5f}, 16'000, 2, 0.0},
       {0.3f, 0.0f, 0.75f}},
      {"six channels use the first two only",
       DecodedAudio{{0.2f, 0.4f, 9.0f, 9.0f, 9.0f, 9.0f, 0.6f, 0.6f, -9.0f, -9.0f, -9.0f, -9.0f}, 16'000, 6, 0.0},
       {0.3f, 0.6f}},
      {"mixed-down peak above 1 is scaled", DecodedAudio{{3.0f, 1.0f, -1.0f, -0.0f}, 16'000, 2, 0.0},
       {1.0f, -0.25f}},
      {"empty", mono({}, 16'000), {}},
  };
  for (const auto& c : cases) {
    CountingResamplers converters;
    auto out = resample_to_16k_parallel(c.input, {}, converters.make());
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name << " at " << i;
    EXPECT_EQ(converters.whole_calls + converters.chunk_calls, 0) << c.name;
  }
}

TEST(ResampleTo16k, OnePassConvertsShortAudioAndClampsItsOutput) {
  velmora::testing::LogCapture capture;
  // 2 s of a 1 kHz tone at 44.1 kHz through the real converter.
  auto tone = testing::sine(88'200, 1'000.0, 44'100.0, 0.5);
  std::vector<std::uint32_t> calls;
  auto out = resample_to_16k_parallel(mono(tone, 44'100),
                                      [&](std::uint32_t percent, const std::string&) { calls.push_back(percent); });
  EXPECT_EQ(out.size(), 32'000u);
  EXPECT_LT(testing::fit_sine(out, 1'000, 31'000, 1'000.0, 16'000.0).residual_db, -60.0);
  EXPECT_TRUE(calls.empty());
  log::flush();
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Resampling 88200 samples from 44100Hz to 16000Hz"), 1u);

  // What a converter gives above full scale is clamped; NaN passes through.
  Resamplers loud{.chunk = {}, .whole = [](std::span<const float>, std::uint32_t, std::uint32_t) {
                    return std::vector<float>{1.5f, -3.0f, 0.5f, kNaN};
                  }};
  auto clamped = resample_to_16k_parallel(mono({0.1f, 0.2f}, 48'000), {}, loud);
  ASSERT_EQ(clamped.size(), 4u);
  EXPECT_EQ(clamped[0], 1.0f);
  EXPECT_EQ(clamped[1], -1.0f);
  EXPECT_EQ(clamped[2], 0.5f);
  EXPECT_TRUE(std::isnan(clamped[3]));
}

TEST(ResampleTo16k, ChunkedPathStartsOneSampleAboveFiveMinutesAt48k) {
  struct Case {
    std::size_t samples;
    int whole_calls;
    int chunk_calls;
  };
  const Case cases[] = {
      {kSinglePassResampleLimit, 1, 0},
      {kSinglePassResampleLimit + 1, 0, 6},  // five full minutes and a chunk of one sample
  };
  for (const auto& c : cases) {
    CountingResamplers converters;
    std::vector<float> samples(c.samples, 0.25f);
    auto out = resample_to_16k_parallel(mono(std::move(samples), 48'000), {}, converters.make());
    EXPECT_EQ(converters.whole_calls, c.whole_calls) << c.samples;
    EXPECT_EQ(converters.chunk_calls, c.chunk_calls) << c.samples;
    EXPECT_EQ(out.size(), (c.samples + 2) / 3) << c.samples;
  }
}

// The peak that scales a long recording is the mixed-down one, over every chunk.
TEST(ResampleTo16k, ChunkedPathScalesEveryChunkByTheMixedDownPeak) {
  velmora::testing::LogCapture capture;
  constexpr std::size_t kFrames = kSinglePassResampleLimit + 1;
  DecodedAudio stereo{std::vector<float>(2 * kFrames, 0.25f), 48'000, 2, 0.0};
  stereo.samples[2 * 100] = 8.0f;  // mixes down to 0: not the peak
  stereo.samples[2 * 100 + 1] = -8.0f;
  stereo.samples[2 * 300] = kNaN;  // becomes 0
  stereo.samples[2 * (kFrames - 1)] = 3.0f;  // mixes down to 4.0, in the last chunk only
  stereo.samples[2 * (kFrames - 1) + 1] = 5.0f;
  CountingResamplers converters;
  auto out = resample_to_16k_parallel(stereo, {}, converters.make());
  EXPECT_EQ(converters.chunk_calls, 6);
  ASSERT_EQ(out.size(), (kFrames + 2) / 3);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) wrong += out[i] != (i == 100 ? 0.0f : 0.0625f);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(out.back(), 1.0f);
  log::flush();
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Audio samples exceed valid range (max: 4.000), normalizing..."), 1u);
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Converting 2 channels to mono (28800002 samples)"), 1u);
}

TEST(ResampleTo16k, TenMinutesAt48kJoinTenChunksWithoutDoublingTheOverlap) {
  velmora::testing::LogCapture capture;
  constexpr std::size_t kTotal = 10 * 60 * 48'000;
  auto tone = testing::sine(kTotal, 440.0, 48'000.0, 0.5);
  CountingResamplers converters;
  std::vector<std::pair<std::uint32_t, std::string>> calls;
  auto out = resample_to_16k_parallel(
      mono(tone, 48'000), [&](std::uint32_t p, const std::string& m) { calls.emplace_back(p, m); },
      converters.make());

  EXPECT_EQ(converters.chunk_calls, 10);
  EXPECT_EQ(converters.whole_calls, 0);
  std::sort(converters.chunk_sizes.begin(), converters.chunk_sizes.end());
  EXPECT_EQ(converters.chunk_sizes.front(), 2'880'000u);  // the last chunk has no overlap after it
  EXPECT_EQ(converters.chunk_sizes.back(), 2'884'800u);   // 60 s + 100 ms
  // The decimated input exactly: every seam's cross-fade mixes equal samples.
  ASSERT_EQ(out.size(), 9'600'000u);
  const auto expected = decimate(tone);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < out.size(); ++i) mismatches += std::fabs(out[i] - expected[i]) > 1e-6f;
  EXPECT_EQ(mismatches, 0u);

  ASSERT_EQ(calls.size(), 10u);
  for (std::size_t j = 0; j < calls.size(); ++j) {
    EXPECT_EQ(calls[j].first, (j + 1) * 10);
    EXPECT_EQ(calls[j].second, "Resampling audio: " + std::to_string((j + 1) * 10) + "%");
  }
  log::flush();
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget,
                          "Parallel chunked sinc resampling: 10 chunks of ~60s each with 100ms cross-fade "
                          "(28800000 total samples)"),
            1u);
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Resampling progress: 10/10 chunks (100%)"), 1u);
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Resampling progress:"), 1u);
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "Parallel chunked sinc resampling complete: 28800000 -> 9600000 samples"),
            1u);
}

// The real converter across chunk seams: the tone goes on without a jump or a repeat.
TEST(ResampleTo16k, RealConverterKeepsATonePhaseAcrossSeams) {
  constexpr std::size_t kTotal = kSinglePassResampleLimit + 48'000;  // six chunks
  auto tone = testing::sine(kTotal, 440.0, 48'000.0, 0.5);
  auto out = resample_to_16k_parallel(mono(tone, 48'000));
  ASSERT_NEAR(static_cast<double>(out.size()), kTotal / 3.0, 2.0);
  // Windows of 0.25 s centred on each seam (every 60 s) fit the continuous tone.
  for (std::size_t seam = 960'000; seam < out.size(); seam += 960'000) {
    auto fit = testing::fit_sine(out, seam - 2'000, seam + 2'000, 440.0, 16'000.0);
    EXPECT_LT(fit.residual_db, -50.0) << "seam at " << seam;
    EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << "seam at " << seam;
  }
}

TEST(ResampleTo16k, AFailingChunkSendsTheWholeInputThroughOnePass) {
  velmora::testing::LogCapture capture;
  constexpr std::size_t kTotal = 5 * 2'880'000 + 96'000;  // five chunks of 60 s + 100 ms, one of 2 s
  CountingResamplers converters;
  converters.failing_chunk_size = 96'000;  // the sixth
  std::vector<std::uint32_t> percents;
  std::vector<float> samples(kTotal, 0.5f);
  auto out = resample_to_16k_parallel(mono(std::move(samples), 48'000),
                                      [&](std::uint32_t p, const std::string&) { percents.push_back(p); },
                                      converters.make());
  EXPECT_EQ(converters.chunk_calls, 6);
  EXPECT_EQ(converters.whole_calls, 1);
  EXPECT_EQ(out.size(), kTotal / 3);
  EXPECT_EQ(percents, (std::vector<std::uint32_t>{16, 33, 50, 66, 83}));
  log::flush();
  EXPECT_EQ(capture.count("WARN", kResample16kTestTarget,
                          "Resampling failed on chunk 6/6: boom, falling back to single-pass sinc resampler"),
            1u);
  EXPECT_EQ(capture.count("INFO", kResample16kTestTarget, "complete:"), 0u);
}

// The streaming conversion of `decode_audio_file_to_16k` against the whole-file
// conversion, fed in the block sizes a decoder gives (1152 frames, an odd tail).
std::vector<float> streamed(const DecodedAudio& audio, std::size_t block_frames = 1'152) {
  StreamingSpeechConverter converter;
  converter.start(audio.sample_rate, audio.channels);
  const std::size_t step = block_frames * audio.channels;
  for (std::size_t at = 0; at < audio.samples.size(); at += step) {
    converter.append(std::span(audio.samples).subspan(at, std::min(step, audio.samples.size() - at)));
  }
  return converter.finish();
}

// A tone on each channel over a little pseudo-noise, `frames` long.
DecodedAudio tones(std::size_t frames, std::uint32_t rate, std::uint16_t channels, float level = 0.5f) {
  DecodedAudio audio{std::vector<float>(frames * channels), rate, channels, 0.0};
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / rate;
      audio.samples[i * channels + c] =
          level * static_cast<float>(std::sin(2.0 * 3.141592653589793 * (440.0 + 220.0 * c) * t)) +
          0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
  }
  return audio;
}

// Up to five minutes at 48 kHz the whole-file conversion is one pass; the streaming one
// gives exactly its samples: mix-down, repair (NaN, infinities) and conversion alike, at
// every rate, for one to six channels.
TEST(StreamingSpeechConversion, EqualsTheOnePassConversionToTheBit) {
  struct Case {
    const char* name;
    DecodedAudio input;
  };
  std::vector<Case> cases = {
      {"48 kHz stereo", tones(48'000 * 7 + 13, 48'000, 2)},
      {"44.1 kHz mono", tones(44'100 * 5 + 1, 44'100, 1)},
      {"22.05 kHz six channels", tones(22'050 * 3, 22'050, 6)},
      {"8 kHz mono up to 16 kHz", tones(8'000 * 4 + 3, 8'000, 1)},
      {"16 kHz stereo, no conversion", tones(16'000 * 3, 16'000, 2)},
      {"16 kHz above full scale", mono({2.0f, 1.0f, -0.5f, kNaN, -2.0f, kInf, 0.25f}, 16'000)},
      {"a few samples", mono({0.5f, -0.5f, 0.25f}, 48'000)},
      {"nothing", mono({}, 44'100)},
  };
  cases[1].input.samples[1000] = kNaN;
  cases[1].input.samples[2000] = -kInf;
  cases[0].input.samples[5] = kInf;
  for (const Case& c : cases) {
    const std::vector<float> expected = resample_to_16k_parallel(c.input);
    for (std::size_t block : {std::size_t{1'152}, std::size_t{1}, std::size_t{100'000}}) {
      const std::vector<float> got = streamed(c.input, block);
      ASSERT_EQ(got.size(), expected.size()) << c.name << ", blocks of " << block;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < got.size(); ++i) differing += std::memcmp(&got[i], &expected[i], sizeof(float)) != 0;
      EXPECT_EQ(differing, 0u) << c.name << ", blocks of " << block;
    }
  }
}

// Above full scale the scale-down lands on the 16 kHz result rather than on the input:
// a linear converter makes that the same but for float rounding.
TEST(StreamingSpeechConversion, AboveFullScaleDiffersOnlyByRounding) {
  DecodedAudio loud = tones(48'000 * 3, 48'000, 2, 1.6f);
  loud.samples[777] = 3.0f;
  const std::vector<float> expected = resample_to_16k_parallel(loud);
  const std::vector<float> got = streamed(loud);
  ASSERT_EQ(got.size(), expected.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
  EXPECT_LT(worst, 1e-6f);
  EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.5f);
  EXPECT_LE(*std::max_element(got.begin(), got.end()), 1.0f);
}

// Beyond five minutes the whole-file conversion works in one-minute chunks cross-faded
// over 100 ms; the streaming one stays the one-pass conversion. Away from the seams the
// two agree to the bit (the chunks start on the output grid); at a seam the chunked path
// is the one that strays, by the edge of a kernel read against silence, faded in or out:
// a few millionths of full scale.
TEST(StreamingSpeechConversion, LongInputsMatchTheChunkedPathAwayFromItsSeams) {
  const DecodedAudio audio = tones(kSinglePassResampleLimit + 48'000 * 30 + 7, 48'000, 1);
  const std::vector<float> expected = resample_to_16k_parallel(audio);
  const std::vector<float> got = streamed(audio);
  ASSERT_NEAR(static_cast<double>(got.size()), static_cast<double>(expected.size()), 6.0);
  EXPECT_EQ(got.size(), (audio.samples.size() + 1) / 3);
  constexpr std::size_t kSeam = 960'000, kReach = 1'600 + 200;
  float worst_away = 0.0f, worst_at_seams = 0.0f;
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    const float d = std::fabs(got[i] - expected[i]);
    const bool near_seam = i >= kSeam - 200 && (i + 200) % kSeam <= kReach;
    (near_seam ? worst_at_seams : worst_away) = std::max(near_seam ? worst_at_seams : worst_away, d);
  }
  EXPECT_EQ(worst_away, 0.0f);
  EXPECT_LT(worst_at_seams, 1e-4f);  // measured: 7e-6
}

}  // namespace
}  // namespace velmora::audio
