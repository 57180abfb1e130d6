#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_processing.h"
#include "audio/log_capture.h"
#include "audio/resampling/sinc_resampler.h"
#include "audio/sine_fit.h"

using namespace velmora;
using namespace velmora::audio;
using velmora::testing::fit_sine;
using velmora::testing::sine;

namespace {
constexpr const char* kResamplerTestTarget = "app_lib::audio::audio_processing";
}

// Pass band: amplitude within 0.01 dB up to 0.8 of the lower Nyquist frequency, and
// everything that is not the tone (images, aliases, interpolation noise) at least
// 100 dB below it. Measured: under 0.0002 dB and below -105 dB.
TEST(Resampler, SineKeepsFrequencyAndAmplitude) {
  // 44.1 -> 47.999 kHz visits too many positions for precomputed kernels and takes the
  // per-sample interpolation instead.
  const std::uint32_t pairs[][2] = {{44100, 48000}, {48000, 16000}, {16000, 48000}, {44100, 47999}};
  for (auto [src, dst] : pairs) {
    const double lower_nyquist = std::min(src, dst) / 2.0;
    for (double rel : {0.01, 0.1, 0.45, 0.8}) {
      const double f = rel * lower_nyquist;
      auto x = sine(src, f, src, 0.5);  // one second
      auto y = resample_audio(x, src, dst);
      ASSERT_EQ(y.size(), dst);
      // Away from the block's ends, where the silence around it enters the kernel.
      auto fit = fit_sine(y, dst / 10, dst - dst / 10, f, dst);
      EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.01) << src << "->" << dst << " at " << f << " Hz";
      EXPECT_LT(fit.residual_db, -100.0) << src << "->" << dst << " at " << f << " Hz";
    }
  }
}

// Upsampling 16 -> 48 kHz: the images of a tone (around 16 and 32 kHz) stay at least
// 120 dB below it. Measured: below -135 dB.
TEST(Resampler, UpsamplingLeavesNoImagesAboveTheSourceNyquist) {
  for (double f : {1000.0, 3000.0, 6000.0}) {
    auto x = sine(16000, f, 16000, 0.9);
    auto y = resample_audio(x, 16000, 48000);
    for (double image : {16000 - f, 16000 + f, 32000 - f, 32000 + f}) {
      auto fit = fit_sine(y, 4800, 43200, image, 48000);
      EXPECT_LT(20 * std::log10(fit.amplitude / 0.9), -120.0) << f << " Hz, image at " << image;
    }
  }
}

TEST(Resampler, OutputLengthIsTheRoundedRatio) {
  struct Case {
    std::size_t n;
    std::uint32_t src, dst;
    std::size_t expect;
  };
  const Case cases[] = {{441, 44100, 48000, 480},  {10, 44100, 48000, 11},   {1000, 48000, 16000, 333},
                        {1001, 48000, 16000, 334}, {1, 16000, 48000, 3},     {3, 96000, 48000, 2},
                        {1, 48000, 16000, 0},      {480000, 48000, 16000, 160000}, {7, 48000, 48000, 7},
                        {0, 44100, 48000, 0}};
  for (const Case& c : cases) {
    auto y = resample_with_sinc(std::vector<float>(c.n, 0.25f), c.src, c.dst);
    ASSERT_TRUE(y) << y.error();
    EXPECT_EQ(y->size(), c.expect) << c.n << " " << c.src << "->" << c.dst;
  }
}

TEST(Resampler, SettingsFollowTheRatio) {
  struct Case {
    std::uint32_t src, dst;
    std::size_t sinc_len;
    SincInterpolation interpolation;
    const char* record;
  };
  const Case cases[] = {
      {48000, 16000, 512, SincInterpolation::Cubic, "Anti-aliased downsampling: 48000Hz → 16000Hz (ratio: 0.33x)"},
      {44100, 48000, 256, SincInterpolation::Linear, "Small upsampling: 44100Hz → 48000Hz (ratio: 1.09x)"},
      {32000, 48000, 384, SincInterpolation::Cubic, "Moderate upsampling: 32000Hz → 48000Hz (ratio: 1.50x)"},
      {24000, 48000, 512, SincInterpolation::Cubic, "High-quality upsampling: 24000Hz → 48000Hz (ratio: 2.00x)"},
      {16000, 48000, 512, SincInterpolation::Cubic, "High-quality upsampling: 16000Hz → 48000Hz (ratio: 3.00x)"},
      {96000, 48000, 512, SincInterpolation::Cubic, "Anti-aliased downsampling: 96000Hz → 48000Hz (ratio: 0.50x)"},
      {64000, 48000, 384, SincInterpolation::Linear, "Moderate downsampling: 64000Hz → 48000Hz (ratio: 0.75x)"},
  };
  for (const Case& c : cases) {
    const double ratio = static_cast<double>(c.dst) / c.src;
    SincParameters p = sinc_parameters_for_ratio(ratio);
    EXPECT_EQ(p.sinc_len, c.sinc_len) << c.record;
    EXPECT_EQ(p.oversampling, c.sinc_len) << c.record;
    EXPECT_EQ(p.interpolation, c.interpolation) << c.record;
    EXPECT_DOUBLE_EQ(p.cutoff, ratio < 1 ? 0.95 * ratio : 0.95) << c.record;

    velmora::testing::LogCapture logs;
    ASSERT_TRUE(resample_with_sinc(std::vector<float>(100, 0.1f), c.src, c.dst));
    EXPECT_EQ(logs.count("DEBUG", kResamplerTestTarget, c.record), 1u) << c.record;
    EXPECT_EQ(logs.count("DEBUG", kResamplerTestTarget, "Resampling complete: 100 samples → "), 1u) << c.record;
  }
}

TEST(Resampler, EmptyInputAndEqualRatesReturnAtOnceWithoutLogging) {
  velmora::testing::LogCapture logs;
  std::vector<float> x = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(*resample_with_sinc(x, 48000, 48000), x);
  EXPECT_TRUE(resample_with_sinc({}, 44100, 48000)->empty());
  EXPECT_EQ(resample_audio(x, 16000, 16000), x);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Resampler, ZeroRatesFailAndTheFallbackReturnsTheInput) {
  std::vector<float> x = {0.1f, -0.2f, 0.3f, 0.4f};
  for (auto [src, dst] : {std::pair{48000u, 0u}, std::pair{0u, 48000u}}) {
    velmora::testing::LogCapture logs;
    EXPECT_FALSE(resample_with_sinc(x, src, dst)) << src << "->" << dst;
    EXPECT_EQ(resample_audio(x, src, dst), x);
    EXPECT_EQ(logs.count("DEBUG", kResamplerTestTarget, "Resampling failed: "), 1u);
    EXPECT_EQ(logs.count("DEBUG", kResamplerTestTarget, ", returning original audio"), 1u);
  }
  EXPECT_FALSE(SincResampler::create(0, 48000));
}

TEST(Resampler, StreamingInOddBlocksGivesTheSamplesOfOneBlock) {
  const std::uint32_t pairs[][2] = {{44100, 48000}, {16000, 48000}, {48000, 16000},
                                    {32000, 48000}, {96000, 48000}, {44100, 47999}};
  for (auto [src, dst] : pairs) {
    auto x = sine(3 * src / 2 + 17, 997, src, 0.7);
    auto whole = SincResampler::create(src, dst);
    ASSERT_TRUE(whole);
    std::vector<float> expect;
    whole->process(x, expect);

    auto parts = SincResampler::create(src, dst);
    std::vector<float> got;
    const std::size_t sizes[] = {1, 7, 441, 513, 0, 2, 1024, 333, 320};
    std::size_t at = 0;
    for (std::size_t i = 0; at < x.size(); ++i) {
      std::size_t n = std::min(sizes[i % std::size(sizes)], x.size() - at);
      parts->process(std::span(x).subspan(at, n), got);
      at += n;
    }
    ASSERT_EQ(got.size(), expect.size()) << src << "->" << dst;
    EXPECT_TRUE(got == expect) << src << "->" << dst;
    // ceil(n x ratio) samples so far.
    EXPECT_EQ(expect.size(), (x.size() * dst + src - 1) / src) << src << "->" << dst;
  }
}

// The streaming converter delays by half its kernel (128 input samples at 44.1 kHz)
// and otherwise matches the one-shot conversion of the same tone.
TEST(Resampler, StreamingMatchesOneShotAfterItsDelay) {
  auto x = sine(44100, 1000, 44100, 0.5);
  auto stream = SincResampler::create(44100, 48000);
  std::vector<float> y;
  stream->process(x, y);
  auto fit_stream = fit_sine(y, 4800, 43200, 1000, 48000);
  EXPECT_NEAR(fit_stream.amplitude, 0.5, 0.5e-4);
  EXPECT_LT(fit_stream.residual_db, -100.0);
  // The delayed tone: shift the input by 128 samples and compare sample by sample.
  auto shifted = sine(44100, 1000, 44100, 0.5, -2 * std::numbers::pi * 1000 * 128 / 44100.0);
  auto z = resample_audio(shifted, 44100, 48000);
  double worst = 0;
  for (std::size_t i = 4800; i < 43200; ++i) worst = std::max(worst, std::abs(double(y[i]) - z[i]));
  EXPECT_LT(worst, 1e-4);
}

// Where the kernel's half length is a whole number of output samples, the one-shot
// conversion (silence assumed around the block) equals the streaming converter's output
// after its delay, to the bit, the block's ends included.
TEST(Resampler, OneShotEndsReadSilenceLikeTheStreamsStart) {
  struct Case {
    std::uint32_t src, dst;
    std::size_t delay_out;  // 256 input samples in output samples
  };
  const Case cases[] = {{16000, 48000, 768}, {96000, 48000, 128}, {24000, 48000, 512}};
  std::vector<float> x(1001);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.37 * i) * 0.5 + 0.3 * std::cos(1.91 * i));
  for (const Case& c : cases) {
    auto once = resample_with_sinc(x, c.src, c.dst);
    ASSERT_TRUE(once);
    auto stream = SincResampler::create(c.src, c.dst);
    std::vector<float> streamed;
    stream->process(x, streamed);
    stream->process(std::vector<float>(600, 0.0f), streamed);
    ASSERT_GE(streamed.size(), c.delay_out + once->size());
    for (std::size_t k = 0; k < once->size(); ++k) {
      ASSERT_EQ((*once)[k], streamed[c.delay_out + k]) << c.src << "->" << c.dst << " at " << k;
    }
  }
}

// The block-stream converter gives `resample_block`'s output for the joined stream, to
// the bit and to its length, however the stream is cut (single samples, empty blocks,
// blocks longer than the kernel) and however short it is.
TEST(Resampler, BlockStreamEqualsTheOneShotConversionOfTheJoinedStream) {
  const std::uint32_t pairs[][2] = {{48000, 16000}, {44100, 16000}, {22050, 16000}, {8000, 16000},
                                    {96000, 16000}, {11025, 16000}, {44100, 47999}};
  const std::size_t lengths[] = {0, 1, 100, 1001, 30011};
  const std::size_t sizes[] = {1, 7, 0, 441, 1152, 4096, 2, 333, 20000};
  for (auto [src, dst] : pairs) {
    const SincParameters params = sinc_parameters_for_ratio(static_cast<double>(dst) / src);
    for (std::size_t length : lengths) {
      std::vector<float> x(length);
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(std::sin(0.37 * i) * 0.5 + 0.3 * std::cos(1.91 * i + 0.2));
      }
      auto once = resample_block(x, src, dst, params);
      ASSERT_TRUE(once);
      auto stream = BlockStreamResampler::create(src, dst, params);
      ASSERT_TRUE(stream);
      std::vector<float> got;
      std::size_t at = 0;
      for (std::size_t i = 0; at < x.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], x.size() - at);
        stream->process(std::span(x).subspan(at, n), got);
        at += n;
      }
      stream->finish(got);
      ASSERT_EQ(got.size(), once->size()) << src << "->" << dst << ", " << length << " samples";
      EXPECT_TRUE(got == *once) << src << "->" << dst << ", " << length << " samples";
    }
  }
  EXPECT_FALSE(BlockStreamResampler::create(0, 16000, SincParameters{}));
}
