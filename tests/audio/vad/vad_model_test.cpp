// The voice-activity detector with a real model: the embedded Silero model on the
// committed espeak-ng fixture, and a generated stand-in that shows the tensor plumbing.
#include <gtest/gtest.h>

#include "audio/vad/embedded_model.h"
#include "audio/vad/frame_classifier.h"
#include "audio/vad/vad_processor.h"
#include "audio/vad/vad_test_support.h"
#include "support/onnx_model_builder.h"

namespace velmora::audio::vad {
namespace {

namespace onnx = velmora::testing::onnx;
using onnx::Dim;

// The fixture: 1 s silence, words, 2.5 s silence, words, 1 s silence.
struct Words {
  double from_ms, to_ms;
};
constexpr Words kWords[] = {{1000, 2660}, {5160, 6684}};

std::vector<float> fixture() { return testing::read_wav_mono16(testing::fixture_path("vad_speech_16k.wav")); }

TEST(VadEmbeddedModel, IsTheCompleteModelFile) {
  auto model = embedded_vad_model();
  ASSERT_EQ(model.size(), kEmbeddedVadModelBytes);
}

TEST(VadEmbeddedModel, SilenceScoresLowAndWordsScoreHigh) {
  auto model = SileroVadModel::create_embedded();
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto audio = fixture();
  ASSERT_EQ(audio.size(), 122'938u);
  float silence_max = 0.0f;
  float words_max[2] = {0.0f, 0.0f};
  for (std::size_t f = 0; (f + 1) * kFrameSamples <= audio.size(); ++f) {
    auto p = (*model)->speech_probability(std::span<const float>(audio).subspan(f * kFrameSamples, kFrameSamples));
    ASSERT_TRUE(p.has_value()) << p.error();
    const double from = f * 30.0, to = from + 30.0;
    bool in_words = false;
    for (int w = 0; w < 2; ++w) {
      if (to > kWords[w].from_ms && from < kWords[w].to_ms) {
        in_words = true;
        words_max[w] = std::max(words_max[w], *p);
      }
    }
    // Leading silence only: after words the model's state decays over a few frames.
    if (!in_words && to <= kWords[0].from_ms) silence_max = std::max(silence_max, *p);
  }
  EXPECT_LT(silence_max, 0.1f);
  EXPECT_GT(words_max[0], 0.9f);
  EXPECT_GT(words_max[1], 0.9f);
}

// The input ends 7,710 ms after its start once the last frame is padded.
constexpr double kPaddedEndMs = 257 * 30;

void expect_segments_on_the_words(const std::vector<SpeechSegment>& segments) {
  ASSERT_FALSE(segments.empty());
  bool covered[2] = {false, false};
  for (const auto& s : segments) {
    SCOPED_TRACE(::testing::Message() << "segment " << s.start_ms << "-" << s.end_ms);
    const bool force_ended = &s == &segments.back() && s.confidence < 0.85f;
    if (force_ended) {
      // Open at the end of the input: ended by the flush at the end of the input.
      EXPECT_FLOAT_EQ(s.confidence, 0.8f);
      EXPECT_EQ(s.end_ms, kPaddedEndMs);
    } else {
      EXPECT_EQ(s.samples.size(), static_cast<std::size_t>((s.end_ms - s.start_ms) * 16));
      EXPECT_FLOAT_EQ(s.confidence, 0.9f);
    }
    bool overlaps = false;
    for (int w = 0; w < 2; ++w) {
      // Within the words, widened by the pads (300 ms before, 400 ms after) and a
      // little model lag.
      if (s.end_ms > kWords[w].from_ms && s.start_ms < kWords[w].to_ms) {
        overlaps = true;
        EXPECT_GE(s.start_ms, kWords[w].from_ms - 300 - 60);
        if (!force_ended) {
          EXPECT_LE(s.end_ms, kWords[w].to_ms + 400 + 300);
        }
        if (s.start_ms <= kWords[w].from_ms && s.end_ms >= kWords[w].to_ms) covered[w] = true;
      }
    }
    EXPECT_TRUE(overlaps) << "a segment in the silence";
  }
  EXPECT_TRUE(covered[0]);
  EXPECT_TRUE(covered[1]);
}

TEST(VadEmbeddedModel, SegmentsLieOnTheWordsAtBothRedemptionTimes) {
  const auto audio = fixture();
  for (std::uint32_t redemption : {400u, 2000u}) {
    SCOPED_TRACE(::testing::Message() << "redemption " << redemption);
    auto vad = VadProcessor::create(16'000, redemption);
    ASSERT_TRUE(vad.has_value()) << vad.error();
    std::vector<SpeechSegment> segments;
    // 50 ms windows, as the live pipeline gives them.
    for (std::size_t at = 0; at < audio.size(); at += 800) {
      auto out = vad->process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(800, audio.size() - at)));
      ASSERT_TRUE(out.has_value()) << out.error();
      for (auto& s : *out) segments.push_back(std::move(s));
    }
    auto rest = vad->flush();
    ASSERT_TRUE(rest.has_value());
    for (auto& s : *rest) segments.push_back(std::move(s));
    EXPECT_EQ(segments.size(), 2u);
    expect_segments_on_the_words(segments);
    // 1 s of trailing silence ends the last words at 400 ms redemption, not at 2000 ms.
    EXPECT_FLOAT_EQ(segments.back().confidence, redemption == 400 ? 0.9f : 0.8f);
  }
}

TEST(VadEmbeddedModel, SegmentsLieOnTheWordsAt48kHzInput) {
  // The fixture at 48 kHz (linear interpolation), in the pipeline's 2,400-sample windows.
  const auto audio16 = fixture();
  std::vector<float> audio48(audio16.size() * 3);
  for (std::size_t i = 0; i < audio48.size(); ++i) {
    const std::size_t j = i / 3;
    const float next = j + 1 < audio16.size() ? audio16[j + 1] : audio16[j];
    audio48[i] = audio16[j] + (next - audio16[j]) * static_cast<float>(i % 3) / 3.0f;
  }
  auto vad = VadProcessor::create(48'000, 400);
  ASSERT_TRUE(vad.has_value()) << vad.error();
  std::vector<SpeechSegment> segments;
  for (std::size_t at = 0; at < audio48.size(); at += 2400) {
    auto out =
        vad->process(std::span<const float>(audio48).subspan(at, std::min<std::size_t>(2400, audio48.size() - at)));
    ASSERT_TRUE(out.has_value()) << out.error();
    for (auto& s : *out) segments.push_back(std::move(s));
  }
  auto rest = vad->flush();
  ASSERT_TRUE(rest.has_value());
  for (auto& s : *rest) segments.push_back(std::move(s));
  expect_segments_on_the_words(segments);
}

// A stand-in with the Silero names and shapes whose answer shows what the detector fed
// it: output = max(input) + max(h) + max(c); hn = h + 1; cn = c + sr / 16000.
std::string plumbing_model() {
  return onnx::ModelBuilder()
      .input("input", onnx::kFloat, {Dim::fixed(1), Dim::named("sequence")})
      .input("sr", onnx::kInt64, {})
      .input("h", onnx::kFloat, {Dim::fixed(2), Dim::fixed(1), Dim::fixed(64)})
      .input("c", onnx::kFloat, {Dim::fixed(2), Dim::fixed(1), Dim::fixed(64)})
      .output("output", onnx::kFloat, {Dim::fixed(1), Dim::fixed(1)})
      .output("hn", onnx::kFloat, {Dim::fixed(2), Dim::fixed(1), Dim::fixed(64)})
      .output("cn", onnx::kFloat, {Dim::fixed(2), Dim::fixed(1), Dim::fixed(64)})
      .initializer("one", {}, {1.0f})
      .initializer("rate_unit", {}, {16000.0f})
      .node("ReduceMax", {"input"}, {"in_max"}, {onnx::attr_ints("axes", {1}), onnx::attr_int("keepdims", 1)})
      .node("ReduceMax", {"h"}, {"h_max"}, {onnx::attr_int("keepdims", 0)})
      .node("ReduceMax", {"c"}, {"c_max"}, {onnx::attr_int("keepdims", 0)})
      .node("Add", {"in_max", "h_max"}, {"partial"})
      .node("Add", {"partial", "c_max"}, {"output"})
      .node("Add", {"h", "one"}, {"hn"})
      .node("Cast", {"sr"}, {"sr_f"}, {onnx::attr_int("to", onnx::kFloat)})
      .node("Div", {"sr_f", "rate_unit"}, {"sr_units"})
      .node("Add", {"c", "sr_units"}, {"cn"})
      .bytes();
}

TEST(VadModelPlumbing, FramesRateAndRecurrentStateReachTheModel) {
  const auto bytes = plumbing_model();
  auto model = SileroVadModel::create(std::as_bytes(std::span(bytes)));
  ASSERT_TRUE(model.has_value()) << model.error();
  // Frame k with peak v answers v + 2k: h and c both grew by one per earlier frame,
  // so the state was carried and "sr" was 16000.
  for (int k = 0; k < 5; ++k) {
    std::vector<float> frame(kFrameSamples, 0.0f);
    frame[kFrameSamples - 1] = 0.25f * static_cast<float>(k);
    auto p = (*model)->speech_probability(frame);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_FLOAT_EQ(*p, 0.25f * static_cast<float>(k) + 2.0f * static_cast<float>(k)) << "frame " << k;
  }
  auto wrong = (*model)->speech_probability(std::vector<float>(100, 0.0f));
  EXPECT_FALSE(wrong.has_value());
}

TEST(VadModelPlumbing, AModelWithoutTheExpectedInputsFailsToCreateTheDetector) {
  const auto bytes = onnx::ModelBuilder()
                         .input("x", onnx::kFloat, {Dim::named("n")})
                         .output("y", onnx::kFloat, {Dim::named("n")})
                         .node("Identity", {"x"}, {"y"})
                         .bytes();
  auto model = SileroVadModel::create(std::as_bytes(std::span(bytes)));
  // The session loads; the first frame fails with the library's message.
  ASSERT_TRUE(model.has_value()) << model.error();
  auto p = (*model)->speech_probability(std::vector<float>(kFrameSamples, 0.0f));
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find("Invalid input name"), std::string::npos) << p.error();

  const std::string garbage = "not a model";
  auto none = SileroVadModel::create(std::as_bytes(std::span(garbage)));
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace velmora::audio::vad
