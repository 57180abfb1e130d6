// The detector's segmentation rules, with the speech probability of every frame
// scripted. Input samples carry their own index as value, so each segment's samples
// name exactly the stretch of input they came from. Frames are 30 ms (480 samples).
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "audio/vad/vad_processor.h"
#include "audio/vad/vad_test_support.h"

namespace velmora::audio::vad {
namespace {

using testing::ClassifierCalls;
using testing::index_samples;
using testing::script_of;
using testing::ScriptedClassifier;

// The rows further down use 0.5 and 0.35 as the thresholds themselves and expect neither to act.
// Speech therefore needs a probability above 0.5 and silence one below 0.35, so these values must
// stay on their own sides of those two numbers.
constexpr float kSilence = 0.1f;
constexpr float kSpeech = 0.9f;
constexpr float kBand = 0.45f;  // between the two thresholds
// The largest size_t can't equal a script index, so a segment returned by flush() is never
// mistaken for one returned by a frame's call.
constexpr std::size_t kFlushed = std::numeric_limits<std::size_t>::max();

// Times are milliseconds from the start of the input, with the padding included. Speech whose
// first frame is 20 starts at 20 * 30 - 300 = 300 ms. If its first silent frame is 50, it ends at
// 50 * 30 + 400 = 1900 ms.
struct ExpectedSegment {
  std::size_t frame;  // the frame whose call returned it, or kFlushed
  double start_ms;
  double end_ms;
};

struct FrameRuleCase {
  const char* name;
  // How long silence must last before the speech ends; it does not move the reported end. At 400
  // ms, 13 silent frames give 390 ms and the 14th gives 420, so speech followed by silence from
  // frame 50 comes out at frame 63. At 2000 ms it takes 67 frames and comes out at frame 116, yet
  // both rows expect an end of 1900 ms.
  std::uint32_t redemption_ms;
  std::vector<float> script;
  // Speech starting at frame 20 is confirmed at frame 29. Empty when no candidate lives that long,
  // and then no segment is expected either.
  std::optional<std::size_t> speech_on_frame;  // the frame after which in_speech first holds
  std::vector<ExpectedSegment> segments;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the output
// would be a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const FrameRuleCase& c) { return os << c.name; }

// The processor takes ownership of the classifier, so a test that wants to see which frames
// reached the model keeps its own shared pointer to the call record. The default argument is
// evaluated on every call, giving each processor a fresh record. fail_calls holds zero-based call
// numbers, not frame numbers; the two drift apart once a frame is examined twice.
VadProcessor make_processor(std::vector<float> script, std::uint32_t redemption_ms,
                            std::shared_ptr<ClassifierCalls> calls = std::make_shared<ClassifierCalls>(),
                            std::uint32_t input_rate = 16'000, std::set<std::size_t> fail_calls = {}) {
  auto p = VadProcessor::create(input_rate, redemption_ms,
                                std::make_unique<ScriptedClassifier>(std::move(script), calls, fail_calls));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

class FrameRules : public ::testing::TestWithParam<FrameRuleCase> {};

// Feeds exactly one frame per call, so the loop index is both the frame number and the call that
// returned a segment. Flushed segments are appended last, which makes the comparison check the
// order of delivery as well.
TEST_P(FrameRules, SegmentsFollowTheFrameProbabilities) {
  const auto& c = GetParam();
  auto vad = make_processor(c.script, c.redemption_ms);
  struct Got {
    std::size_t frame;
    SpeechSegment segment;
  };
  std::vector<Got> got;
  std::optional<std::size_t> speech_on;
  for (std::size_t f = 0; f < c.script.size(); ++f) {
    auto out = vad.process(index_samples(f * 480, 480));
    ASSERT_TRUE(out.has_value()) << out.error();
    for (auto& s : *out) got.push_back({f, std::move(s)});
    // Only the first time is kept: in the row with three phrases in_speech() becomes true again
    // later, and the expected value is still 29.
    if (vad.in_speech() && !speech_on) speech_on = f;
  }
  auto rest = vad.flush();
  ASSERT_TRUE(rest.has_value()) << rest.error();
  for (auto& s : *rest) got.push_back({kFlushed, std::move(s)});

  EXPECT_EQ(speech_on, c.speech_on_frame);
  // Must stop the test on a mismatch, because the loop below indexes the expected segments by the
  // position of the received ones.
  ASSERT_EQ(got.size(), c.segments.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& want = c.segments[i];
    const auto& seg = got[i].segment;
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(got[i].frame, want.frame);
    EXPECT_EQ(seg.start_ms, want.start_ms);
    EXPECT_EQ(seg.end_ms, want.end_ms);
    if (want.frame == kFlushed) {
      // Force-ended: the frames from the one that confirmed the speech to the end.
      EXPECT_FLOAT_EQ(seg.confidence, 0.8f);
      ASSERT_FALSE(seg.samples.empty());
      // The first sample's value is its input index, so the end in samples minus that value is the
      // expected length. For speech confirmed at frame 29 and flushed at 1800 ms: 28800 - 13920 =
      // 14880 samples, or 31 frames. start_ms can't be used here, since it still includes the 300
      // ms pad that these samples lack.
      EXPECT_EQ(seg.samples.size(), static_cast<std::size_t>(want.end_ms) * 16 - seg.samples.front());
    } else {
      // Ended by silence: exactly the input from start to end.
      EXPECT_FLOAT_EQ(seg.confidence, 0.9f);
      // At 16 samples per millisecond, 300 to 1900 ms is 25600 samples from index 4800. The end
      // falls inside frame 63 (1890 to 1920 ms), so the last frame is cut rather than taken whole.
      EXPECT_EQ(seg.samples, index_samples(static_cast<std::size_t>(want.start_ms) * 16,
                                           static_cast<std::size_t>(want.end_ms - want.start_ms) * 16));
    }
  }
}

// Frame f starts at f * 30 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameRules,
    ::testing::Values(
        FrameRuleCase{"confirmed_on_the_ninth_frame_after_the_start", 400,
                      script_of({{kSilence, 20}, {kSpeech, 40}}), 29, {{kFlushed, 300, 1800}}},
        FrameRuleCase{"silence_on_the_eighth_frame_drops_the_candidate", 400,
                      script_of({{kSilence, 20}, {kSpeech, 8}, {kSilence, 30}}), std::nullopt, {}},
        FrameRuleCase{"the_confirming_frame_may_itself_be_silent_giving_the_shortest_segment", 400,
                      script_of({{kSilence, 20}, {kSpeech, 9}, {kSilence, 30}}), 29, {{42, 300, 1270}}},
        FrameRuleCase{"ends_on_the_14th_silent_frame_at_400ms", 400,
                      script_of({{kSilence, 20}, {kSpeech, 30}, {kSilence, 30}}), 29, {{63, 300, 1900}}},
        FrameRuleCase{"ends_on_the_67th_silent_frame_at_2000ms", 2000,
                      script_of({{kSilence, 20}, {kSpeech, 30}, {kSilence, 80}}), 29, {{116, 300, 1900}}},
        FrameRuleCase{"band_after_speech_never_ends_it_only_flush_does", 400,
                      script_of({{kSilence, 20}, {kSpeech, 30}, {kBand, 100}}), 29, {{kFlushed, 300, 4500}}},
        FrameRuleCase{"threshold_values_themselves_neither_start_nor_end", 400,
                      script_of({{kSilence, 10}, {0.5f, 30}, {kSilence, 10}, {kSpeech, 30}, {0.35f, 40}}), 59,
                      {{kFlushed, 1200, 3600}}},
        FrameRuleCase{"band_alone_never_starts_speech", 400, script_of({{kSilence, 10}, {kBand, 60}}),
                      std::nullopt, {}},
        FrameRuleCase{"band_frame_restarts_the_silence_run", 400,
                      script_of({{kSilence, 20},
                                 {kSpeech, 30},
                                 {kSilence, 13},
                                 {kBand, 1},
                                 {kSilence, 13},
                                 {kBand, 1},
                                 {kSilence, 20}}),
                      29, {{91, 300, 2740}}},
        FrameRuleCase{"one_loud_frame_gives_no_segment", 400,
                      script_of({{kSilence, 20}, {kSpeech, 1}, {kSilence, 30}}), std::nullopt, {}},
        FrameRuleCase{"start_within_the_first_300ms_is_clamped_to_0", 400,
                      script_of({{kSilence, 3}, {kSpeech, 30}, {kSilence, 20}}), 12, {{46, 0, 1390}}},
        FrameRuleCase{"five_seconds_of_speech_then_one_of_silence", 400,
                      script_of({{kSilence, 20}, {kSpeech, 167}, {kSilence, 34}}), 29, {{200, 300, 6010}}},
        FrameRuleCase{"two_ended_segments_then_a_force_ended_one_in_order", 400,
                      script_of({{kSilence, 20},
                                 {kSpeech, 30},
                                 {kSilence, 20},
                                 {kSpeech, 30},
                                 {kSilence, 20},
                                 {kSpeech, 30}}),
                      29, {{63, 300, 1900}, {113, 1800, 3400}, {kFlushed, 3300, 4500}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each 2400-sample window becomes 800 samples at 16 kHz. 800 is one frame and 320 left; 320 + 800
// is two frames and 160 left; 160 + 800 is exactly two frames. The frame counts are cumulative.
TEST(VadInput, ThreeWindowsAt48kHzLeave320Then160Then0Pending) {
  auto calls = std::make_shared<ClassifierCalls>();
  auto vad = make_processor({}, 400, calls, 48'000);
  const std::size_t expected_pending[] = {320, 160, 0};
  const std::size_t expected_frames[] = {1, 3, 5};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vad.process(std::vector<float>(2400, 0.25f)).has_value());
    EXPECT_EQ(vad.pending_samples(), expected_pending[i]) << "call " << i;
    EXPECT_EQ(calls->frames.size(), expected_frames[i]) << "call " << i;
  }
  // Counted in 16 kHz samples that went through the model, not in the 7200 samples passed in.
  EXPECT_EQ(vad.total_samples(), 5u * 480);
}

TEST(VadInput, At16kHzTheSamplesReachTheModelUnchanged) {
  auto calls = std::make_shared<ClassifierCalls>();
  auto vad = make_processor({}, 400, calls);
  // Split oddly across calls: the frames still come out whole and in order.
  auto input = index_samples(0, 1500);
  // The calls bring the input to 100, 1100 and 1500 samples, completing zero, two and three
  // frames, so the first and third frames are each joined from two calls.
  ASSERT_TRUE(vad.process(std::span<const float>(input).subspan(0, 100)).has_value());
  ASSERT_TRUE(vad.process(std::span<const float>(input).subspan(100, 1000)).has_value());
  ASSERT_TRUE(vad.process(std::span<const float>(input).subspan(1100, 400)).has_value());
  ASSERT_EQ(calls->frames.size(), 3u);
  for (std::size_t f = 0; f < 3; ++f) EXPECT_EQ(calls->frames[f], index_samples(f * 480, 480));
  EXPECT_EQ(vad.pending_samples(), 60u);
}

// The expected values come from a mean over up to two neighbours on each side, divided by the
// number actually present at the edges: the first is (3 + 0 + 0) / 3 = 1 and the fourth is 9 / 5 =
// 1.8.
TEST(VadInput, DownsamplingSmoothsThenTakesEveryThirdSampleAt48kHz) {
  std::vector<float> in = {3, 0, 0, 9, 0, 0, 6};
  std::vector<float> out;
  downsample_to_vad_rate(in, 48'000, out);
  // Smoothed: 1, 3, 2.4, 1.8, 3, 3.75, 2 -> indices 0 and 3 (7 / 3 = 2 samples).
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.8f);
  // 44.1 kHz: linear interpolation between smoothed neighbours.
  std::vector<float> ramp = index_samples(0, 441);
  // The same output vector is passed again with its two old samples in it; the size of 160 shows
  // that they are replaced, not appended to.
  downsample_to_vad_rate(ramp, 44'100, out);
  ASSERT_EQ(out.size(), 160u);
  // Output 100 lies at input position 275.625. Smoothing leaves the inside of a straight ramp
  // unchanged, so the position is also the value; near the ends the shortened window would shift
  // it.
  EXPECT_NEAR(out[100], 100 * 44100.0 / 16000.0, 1e-3);
}

TEST(VadFlush, RightAfterCreationRunsNoFrameAndReturnsNothing) {
  auto calls = std::make_shared<ClassifierCalls>();
  // The script starts with speech, so a frame run by mistake would not pass for silence.
  auto vad = make_processor(script_of({{kSpeech, 10}}), 400, calls);
  auto out = vad.flush();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_TRUE(calls->frames.empty());
  EXPECT_EQ(vad.total_samples(), 0u);
}

TEST(VadFlush, PendingSamplesArePaddedWithZerosToOneFrame) {
  auto calls = std::make_shared<ClassifierCalls>();
  auto vad = make_processor({}, 400, calls);
  // Numbering starts at 1 so that no real sample equals the zeros used as padding.
  ASSERT_TRUE(vad.process(index_samples(1, 100)).has_value());
  EXPECT_TRUE(calls->frames.empty());
  ASSERT_TRUE(vad.flush().has_value());
  ASSERT_EQ(calls->frames.size(), 1u);
  auto want = index_samples(1, 100);
  want.resize(480, 0.0f);
  EXPECT_EQ(calls->frames[0], want);
  // The padding counts as examined input: 100 real samples become a full 480.
  EXPECT_EQ(vad.total_samples(), 480u);
  EXPECT_EQ(vad.pending_samples(), 0u);
}

TEST(VadFlush, OpenSpeechEndsAfterThePaddedFrameWithItsZeros) {
  auto vad = make_processor(script_of({{kSilence, 20}, {kSpeech, 50}}), 400);
  // Sixty frames are examined and 100 samples wait, so flush() runs one padded frame, the 61st,
  // and the segment ends at 1830 ms.
  ASSERT_TRUE(vad.process(index_samples(0, 60 * 480 + 100)).has_value());
  ASSERT_TRUE(vad.in_speech());
  auto out = vad.flush();
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1u);
  const auto& seg = (*out)[0];
  EXPECT_EQ(seg.start_ms, 300.0);
  EXPECT_EQ(seg.end_ms, 61 * 30.0);
  EXPECT_FLOAT_EQ(seg.confidence, 0.8f);
  // From the confirming frame (29), not from the pre-speech pad; the padded frame last.
  auto want = index_samples(29 * 480, 31 * 480 + 100);
  want.resize(32 * 480, 0.0f);
  EXPECT_EQ(seg.samples, want);
  EXPECT_FALSE(vad.in_speech());
}

// Ten samples fill no frame, so process() never reaches the classifier and the failing call 0 is
// the one made by flush().
TEST(VadFlush, AFailingLastFrameIsTheFlushError) {
  auto vad = make_processor({}, 400, std::make_shared<ClassifierCalls>(), 16'000, {0});
  ASSERT_TRUE(vad.process(index_samples(0, 10)).has_value());
  auto out = vad.flush();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "VAD processing failed: scripted failure");
}

TEST(VadFailure, AFailedFrameIsExaminedAgainAndNothingIsLost) {
  auto calls = std::make_shared<ClassifierCalls>();
  // Speech ends at frame 63; the call for frame 64 fails once.
  auto vad = make_processor(script_of({{kSilence, 20}, {kSpeech, 30}, {kSilence, 30}}), 400, calls, 16'000, {64});
  auto out = vad.process(index_samples(0, 70 * 480));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "VAD processing failed: scripted failure");
  // Frames before the failure stay processed; the ones after it stay pending.
  EXPECT_EQ(vad.total_samples(), 64u * 480);
  // Of the 70 frames, 64 are done and 5 are pending; the failed one is in neither count, though
  // the next call examines it first.
  EXPECT_EQ(vad.pending_samples(), 5u * 480);
  // The call that finished this segment returned an error, which can't carry segments, so it waits
  // in the queue for the next successful call.
  EXPECT_EQ(vad.queued_segments(), 1u);

  // Ten samples complete no frame by themselves; this call works through the failed frame and the
  // five pending ones, leaving only these ten.
  auto next = vad.process(index_samples(70 * 480, 10));
  ASSERT_TRUE(next.has_value()) << next.error();
  // The segment finished before the failure comes out now.
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].start_ms, 300.0);
  EXPECT_EQ((*next)[0].end_ms, 1900.0);
  // The failed frame (64) was given to the model again, right before frame 65.
  ASSERT_GE(calls->frames.size(), 67u);
  // The record includes the call that failed, so frame 64 appears at positions 64 and 65.
  EXPECT_EQ(calls->frames[64], index_samples(64 * 480, 480));
  EXPECT_EQ(calls->frames[65], index_samples(64 * 480, 480));
  EXPECT_EQ(calls->frames[66], index_samples(65 * 480, 480));
  EXPECT_EQ(vad.pending_samples(), 10u);
}

TEST(VadMemory, LongSilenceKeepsTheHistoryFlatAndLaterSegmentsExact) {
  // Ten minutes of silence (20,000 frames), then speech.
  constexpr std::size_t kSilentFrames = 20'000;
  // The largest sample index stays below 2^24 (20,060 * 480 = 9,628,800), so a float still holds
  // each index exactly and the final comparison can be exact.
  auto vad = make_processor(script_of({{kSilence, kSilentFrames}, {kSpeech, 40}, {kSilence, 20}}), 400);
  std::size_t most_held = 0;
  const std::size_t total_frames = kSilentFrames + 60;
  std::vector<SpeechSegment> got;
  for (std::size_t f = 0; f < total_frames; f += 5) {
    auto out = vad.process(index_samples(f * 480, 5 * 480));
    ASSERT_TRUE(out.has_value());
    for (auto& s : *out) got.push_back(std::move(s));
    // Measured during the silence only, since open speech has to be kept until its segment is
    // returned.
    if (f < kSilentFrames) most_held = std::max(most_held, vad.held_samples());
  }
  // The pre-speech pad (4,800 samples) plus the frames of one call, never the silence.
  EXPECT_LE(most_held, 4800u + 5 * 480);
  ASSERT_EQ(got.size(), 1u);
  const double start = kSilentFrames * 30.0 - 300;
  const double end = (kSilentFrames + 40) * 30.0 + 400;
  EXPECT_EQ(got[0].start_ms, start);
  EXPECT_EQ(got[0].end_ms, end);
  EXPECT_EQ(got[0].samples, index_samples(static_cast<std::size_t>(start) * 16,
                                          static_cast<std::size_t>(end - start) * 16));
}

TEST(VadCreate, RefusesAZeroInputRate) {
  auto p = VadProcessor::create(0, 400, std::make_unique<ScriptedClassifier>(std::vector<float>{},
                                                                             std::make_shared<ClassifierCalls>()));
  ASSERT_FALSE(p.has_value());
  // Only the prefix is fixed here; the text after it may change without breaking this test.
  EXPECT_TRUE(p.error().starts_with("Failed to create VAD session: ")) << p.error();
}

}  // namespace
}  // namespace velmora::audio::vad
