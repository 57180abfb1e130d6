/*
 * Checks the high-pass filter and the loudness normalizer on generated signals whose results can
 * be worked out by hand. Both process a block in place, so the normalizer tests that need the
 * input later keep a copy and compare input[i] with output[i + 479]. Each test makes its own
 * object, because gain and filter state depend on the samples that went in before.
 */
#include "audio/capture/loudness_normalizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/capture/high_pass_filter.h"
#include "audio/sine_fit.h"

using namespace velmora::audio;
using velmora::testing::sine;

namespace {

LoudnessNormalizer make() {
  auto n = LoudnessNormalizer::create();
  EXPECT_TRUE(n) << n.error();
  return std::move(*n);
}

// A 997 Hz tone on one channel measures 3.01 dB below its peak level in LUFS.
std::vector<float> tone_at_lufs(double lufs, std::size_t n) {
  // For -33 LUFS the peak is 10^(-29.9897 / 20), about 0.0317.
  return sine(n, 997, 48000, std::pow(10.0, (lufs + 3.0103) / 20.0));
}

}  // namespace

TEST(HighPassFilter, StepResponseDecaysByTheCoefficient) {
  HighPassFilter f(80.0f, 48000.0f);
  EXPECT_FLOAT_EQ(f.a, 0.9896366f);
  std::vector<float> ones(2000, 1.0f);
  f.process(ones);
  EXPECT_FLOAT_EQ(ones[0], 0.9896366f);
  // After the first sample a constant input adds no change, so only the decay is left; a^2000 is
  // about 9e-10, under the bound below.
  for (std::size_t i = 1; i < ones.size(); ++i) ASSERT_EQ(ones[i], f.a * ones[i - 1]) << i;
  EXPECT_LT(ones.back(), 1e-8f);
  // State carries over into the next block.
  std::vector<float> more(1, 1.0f);
  f.process(more);
  EXPECT_EQ(more[0], f.a * ones.back());
}

TEST(LoudnessNormalizer, OutputLagsBy479SamplesAndStartsWithZeros) {
  auto n = make();
  std::vector<float> block(600);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.001f * static_cast<float>(i + 1);
  const std::vector<float> input = block;
  n.process(block);
  for (std::size_t i = 0; i < 479; ++i) ASSERT_EQ(block[i], 0.0f) << i;
  for (std::size_t i = 479; i < block.size(); ++i) {
    const float y = input[i - 479];  // gain 1.0 until the meter has a gated block
    ASSERT_FLOAT_EQ(block[i], std::fabs(y) > LoudnessNormalizer::kCeiling ? std::copysign(LoudnessNormalizer::kCeiling, y) : y) << i;
  }
  EXPECT_EQ(n.gain(), 1.0f);
}

TEST(LoudnessNormalizer, GainSwitchesWithTheFirstGatedBlock) {
  auto n = make();
  auto input = tone_at_lufs(-33.0, 30000);
  auto out = input;
  n.process(out);
  // 19,456 samples = 38 batches of 512, the first batch that completes 400 ms.
  for (std::size_t i = 0; i < 19455; ++i) ASSERT_EQ(out[i + 479], input[i]) << i;
  // The gain then holds until the batch that completes the next 100 ms step (24,064).
  const float g = out[19455 + 479] / input[19455];
  // Ten decibels lift -33 to -23 LUFS, and 10^(10 / 20) = 3.1623.
  EXPECT_NEAR(g, 3.1623f, 0.03f);  // +10 dB within 0.1 dB
  for (std::size_t i = 19455; i < 24063; ++i) ASSERT_FLOAT_EQ(out[i + 479], input[i] * g) << i;
  EXPECT_NEAR(n.gain(), 3.1623f, 0.03f);
  EXPECT_NEAR(n.integrated_loudness(), -33.0, 0.05);
}

TEST(LoudnessNormalizer, LimiterHoldsTheCeilingAfterTheGain) {
  auto n = make();
  std::vector<float> block(1000, 0.0f);
  block[10] = 0.95f;
  block[11] = -3.0f;
  block[12] = 0.5f;
  n.process(block);
  EXPECT_FLOAT_EQ(block[10 + 479], 0.8912509f);
  EXPECT_FLOAT_EQ(block[11 + 479], -0.8912509f);
  // Right after a clipped sample, 0.5 passes unchanged: the ceiling acts on each sample alone.
  EXPECT_EQ(block[12 + 479], 0.5f);
  for (float s : block) EXPECT_LE(std::fabs(s), 0.8912509f * (1 + 1e-7f));
}

TEST(LoudnessNormalizer, SilenceKeepsUnityGain) {
  auto n = make();
  // Three seconds hold many 400 ms blocks, so it is the gate and not a lack of samples that leaves
  // the gain at 1.0.
  std::vector<float> block(48000 * 3, 0.0f);
  n.process(block);
  EXPECT_EQ(n.gain(), 1.0f);
  EXPECT_TRUE(std::isinf(n.integrated_loudness()));
  for (float s : block) ASSERT_EQ(s, 0.0f);
}
