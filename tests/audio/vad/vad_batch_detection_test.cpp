// Speech detection over whole recordings with the embedded model: single pass or
// pieces, progress reports, cancellation and the final flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "audio/vad/batch_detection.h"
#include "audio/vad/vad_processor.h"
#include "audio/vad/vad_test_support.h"

namespace velmora::audio::vad {
namespace {

struct Report {
  std::uint32_t percent;
  std::size_t segments;
};

struct ProgressCase {
  const char* name;
  std::size_t samples;
  std::vector<std::uint32_t> percents;
};

class BatchProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BatchProgress, ReportsEveryFivePercentOnlyAboveOneMinute) {
  const auto& c = GetParam();
  std::vector<float> silence(c.samples, 0.0f);
  std::vector<Report> reports;
  auto out = detect_speech_segments(silence, 2000, [&](std::uint32_t p, std::size_t n) {
    reports.push_back({p, n});
    return true;
  });
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->empty());
  std::vector<std::uint32_t> percents;
  for (const auto& r : reports) percents.push_back(r.percent);
  EXPECT_EQ(percents, c.percents);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchProgress,
                         ::testing::Values(ProgressCase{"exactly_60s_single_pass", 960'000, {}},
                                           // Seven pieces, the last of one sample: no report after it.
                                           ProgressCase{"one_sample_more_in_pieces", 960'001,
                                                        {16, 33, 49, 66, 83, 99}},
                                           ProgressCase{"empty_recording", 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatchDetection, TheCallbackCancelsAtAReport) {
  std::vector<float> silence(30 * 160'000, 0.0f);  // 5 minutes: a report every 2 pieces at first
  std::vector<std::uint32_t> seen;
  auto out = detect_speech_segments(silence, 2000, [&](std::uint32_t p, std::size_t) {
    seen.push_back(p);
    return seen.size() < 3;
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "VAD processing cancelled");
  // Stopped at the third report: 2/30, 4/30 and 6/30 of the pieces.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{6, 13, 20}));
}

TEST(BatchDetection, SpeechFoundAcrossPiecesAndSpeechAtTheEndComesFromTheFlush) {
  // Seven copies of the fixture, each followed by one more second of silence, then the
  // fixture again cut in the middle of its second phrase (5160-6684 ms): 66.7 s.
  const auto clip = testing::read_wav_mono16(testing::fixture_path("vad_speech_16k.wav"));
  std::vector<float> audio;
  for (int i = 0; i < 7; ++i) {
    audio.insert(audio.end(), clip.begin(), clip.end());
    audio.insert(audio.end(), 16'000, 0.0f);
  }
  audio.insert(audio.end(), clip.begin(), clip.begin() + 95'000);
  ASSERT_GT(audio.size(), kSinglePassLimitSamples);
  std::vector<Report> reports;
  auto out = detect_speech_segments(audio, 2000, [&](std::uint32_t p, std::size_t n) {
    reports.push_back({p, n});
    return true;
  });
  ASSERT_TRUE(out.has_value()) << out.error();
  // Two phrases per copy of the fixture.
  EXPECT_EQ(out->size(), 16u);
  for (std::size_t i = 1; i < out->size(); ++i) EXPECT_GT((*out)[i].start_ms, (*out)[i - 1].end_ms);
  for (std::size_t i = 0; i + 1 < out->size(); ++i) EXPECT_FLOAT_EQ((*out)[i].confidence, 0.9f);
  EXPECT_FLOAT_EQ(out->back().confidence, 0.8f);
  EXPECT_DOUBLE_EQ(out->back().end_ms, std::ceil(audio.size() / 480.0) * 30.0);
  // Reports count what was found so far.
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].segments, reports[i - 1].segments);
  EXPECT_GT(reports.back().segments, 0u);
}

// Placed in a recording held whole, the segments are those the copying detection finds,
// and the detector holds no audio meanwhile: at most the frame it has not examined yet.
TEST(BatchDetection, PlacedSegmentsAreTheCopiedOnesAndNothingIsHeld) {
  const auto clip = testing::read_wav_mono16(testing::fixture_path("vad_speech_16k.wav"));
  std::vector<float> audio;
  for (int i = 0; i < 8; ++i) audio.insert(audio.end(), clip.begin(), clip.end());
  audio.insert(audio.end(), clip.begin(), clip.begin() + 95'000);  // ends inside speech
  auto copied = detect_speech_segments(audio, 2000, {});
  auto placed = place_speech_segments(audio, 2000, {}, nullptr);
  ASSERT_TRUE(copied.has_value()) << copied.error();
  ASSERT_TRUE(placed.has_value()) << placed.error();
  ASSERT_EQ(placed->size(), copied->size());
  ASSERT_GT(placed->size(), 2u);
  for (std::size_t i = 0; i < placed->size(); ++i) {
    const SpeechSegment& p = (*placed)[i];
    const SpeechSegment& c = (*copied)[i];
    EXPECT_TRUE(p.samples.empty()) << i;
    EXPECT_EQ(p.start_ms, c.start_ms) << i;
    EXPECT_EQ(p.end_ms, c.end_ms) << i;
    EXPECT_EQ(p.confidence, c.confidence) << i;
    EXPECT_EQ(p.first_sample, c.first_sample) << i;
    ASSERT_LE(p.end_sample, audio.size()) << i;
    // The copy holds the same samples, and for the force-ended last one the zeros that
    // completed the recording's last frame after them.
    const std::vector<float> in_place(audio.begin() + static_cast<std::ptrdiff_t>(p.first_sample),
                                      audio.begin() + static_cast<std::ptrdiff_t>(p.end_sample));
    ASSERT_GE(c.samples.size(), in_place.size()) << i;
    EXPECT_TRUE(std::equal(in_place.begin(), in_place.end(), c.samples.begin())) << i;
    EXPECT_TRUE(std::all_of(c.samples.begin() + static_cast<std::ptrdiff_t>(in_place.size()), c.samples.end(),
                            [](float v) { return v == 0.0f; }))
        << i;
  }
  EXPECT_FLOAT_EQ(placed->back().confidence, 0.8f);
  EXPECT_EQ(placed->back().end_sample, audio.size());

  auto processor = VadProcessor::create_placing(2000, nullptr);
  ASSERT_TRUE(processor.has_value()) << processor.error();
  for (std::size_t at = 0; at < audio.size(); at += kBatchPieceSamples) {
    const auto piece = std::span<const float>(audio).subspan(at, std::min(kBatchPieceSamples, audio.size() - at));
    ASSERT_TRUE(processor->process(piece).has_value());
    EXPECT_LE(processor->held_samples(), kFrameSamples);
  }
}

}  // namespace
}  // namespace velmora::audio::vad
