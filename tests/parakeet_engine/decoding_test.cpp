// Inference and greedy decoding on the scripted stand-ins: every branch of the decoding
// loop, the batch rules, the text clean-up and the errors of networks that do not fit.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "audio/log_capture.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;
using Frames = std::vector<std::vector<float>>;

ParakeetModel load_model(const fs::path& folder) {
  auto model = load_parakeet_model_files(folder, true);
  if (!model) throw std::runtime_error("stand-in model does not load: " + model.error().describe());
  return std::move(*model);
}

ParakeetResult<std::vector<ParakeetTranscription>> run_one(ParakeetModel& model, const std::vector<float>& samples) {
  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  return run_parakeet_inference(model, samples, 1, lengths);
}

std::vector<std::string> repeated(const std::string& token, std::size_t n) {
  return std::vector<std::string>(n, token);
}

struct DecodeCase {
  const char* name;
  Frames frames;
  std::size_t stray_samples;
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> timestamps;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<DecodeCase> decode_cases() {
  std::vector<float> cap_times(10, 0.0f);
  cap_times.insert(cap_times.end(), 10, 0.08f);
  Frames late(25, frame());
  late.push_back(frame({{1, 5}}));
  return {
      {"two_tokens_share_a_frame_and_clean_up_joins_them", hello_world_again_frames(), 0, "hello world, again",
       {" hello", " world", " ,", " again"}, {0.0f, 0.0f, 0.16f, 0.24f}},
      {"first_target_is_the_blank_and_unk_stays", {frame({{0, 6}, {1, 5}, {kBlank, 4}}), frame()}, 0,
       "<unk> hello", {"<unk>", " hello"}, {0.0f, 0.0f}},
      {"after_a_blank_the_target_is_still_the_last_token", {frame({{1, 5}}), frame({{1, 5}, {2, 4}})}, 0,
       "hello world", {" hello", " world"}, {0.0f, 0.08f}},
      {"states_are_carried_only_after_tokens",
       {frame({{1, 10}, {2, 9}, {kBlank, 8}}), frame({{5, 7}, {7, 2}, {kBlank, 1}}), frame()}, 0,
       "hello world agains", {" hello", " world", " again", "s"}, {0.0f, 0.0f, 0.08f, 0.08f}},
      {"ten_symbols_then_the_frame_moves_on", {frame({{5, 1000}}), frame({{5, 1000}}), frame()}, 0,
       "again again again again again again again again again again again again again again again again again "
       "again again again",
       repeated(" again", 20), cap_times},
      {"ties_go_to_the_larger_id_blank_included",
       {frame({{2, 7}, {5, 7}}), frame({{6, 4}, {kBlank, 4}}), frame({{6, 5}, {kBlank, 4}})}, 0, "again über",
       {" again", " über"}, {0.0f, 0.16f}},
      {"nan_takes_the_lead_and_the_next_score_takes_it_over",
       {frame({{1, 5}, {9, kNaN}}), frame({{1, 5}, {4, kNaN}, {5, -3}, {6, -5}, {kBlank, -10}}), frame()}, 0,
       "again über", {" again", " über"}, {0.08f, 0.08f}},
      {"silence_gives_nothing", Frames(12, frame()), 0, "", {}, {}},
      {"frame_25_is_two_seconds_and_stray_samples_are_dropped", late, 7, "hello", {" hello"}, {2.0f}},
  };
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {
 protected:
  static void SetUpTestSuite() { model_.emplace(load_model(kGoodModel)); }
  static void TearDownTestSuite() { model_.reset(); }
  static inline std::optional<ParakeetModel> model_;
};

TEST_P(Decoding, EmitsTheScriptedTokens) {
  const auto& c = GetParam();
  auto results = run_one(*model_, audio(c.frames, c.stray_samples));
  ASSERT_TRUE(results.has_value()) << results.error().describe();
  ASSERT_EQ(results->size(), 1u);
  const auto& row = results->front();
  EXPECT_EQ(row.text, c.text);
  EXPECT_EQ(row.tokens, c.tokens);
  // Exact: each timestamp is the frame index times 0.08 in 32-bit arithmetic.
  EXPECT_EQ(row.timestamps, c.timestamps);
}

INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodingBatch, EachRowStopsAtItsOwnLength) {
  ParakeetModel model = load_model(kGoodModel);
  Frames first = hello_world_again_frames();
  // The second row: "hello", then padding that would emit "again" on every frame.
  Frames second = {frame({{1, 5}}), frame(), frame({{5, 1000}}), frame({{5, 1000}}), frame({{5, 1000}})};
  std::vector<float> waveforms = audio(first);
  std::vector<float> padded = audio(second);
  ASSERT_EQ(waveforms.size(), padded.size());
  waveforms.insert(waveforms.end(), padded.begin(), padded.end());
  const std::array<std::int64_t, 2> lengths{55, 2 * 11 + 3};

  auto results = run_parakeet_inference(model, waveforms, 2, lengths);
  ASSERT_TRUE(results.has_value()) << results.error().describe();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].text, "hello world, again");
  EXPECT_EQ((*results)[1].text, "hello");
  EXPECT_EQ((*results)[1].timestamps, std::vector<float>{0.0f});
}

TEST(DecodingBatch, LengthsBeyondTheFramesAreShapeErrors) {
  ParakeetModel model = load_model(kGoodModel);
  std::vector<float> samples = audio(hello_world_again_frames());
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  for (std::int64_t length : {n + 11, std::int64_t{-11}}) {
    const std::array<std::int64_t, 1> lengths{length};
    auto results = run_parakeet_inference(model, samples, 1, lengths);
    ASSERT_FALSE(results.has_value()) << length;
    EXPECT_EQ(results.error().kind, ParakeetErrorKind::Shape) << length;
    EXPECT_EQ(results.error().display(), "Array shape error");
  }
  const std::array<std::int64_t, 2> two{n, n};
  EXPECT_EQ(run_parakeet_inference(model, samples, 2, two).error().kind, ParakeetErrorKind::Shape);
}

TEST(DecodingLog, ReportsTheDurationSplitAndAllBlankAudio) {
  velmora::testing::LogCapture capture;
  ParakeetModel model = load_model(kGoodModel);
  auto results = run_one(model, audio(Frames(12, frame())));
  ASSERT_TRUE(results.has_value());
  log::flush();
  const char* target = "app_lib::parakeet_engine::parakeet_engine";
  EXPECT_EQ(capture.count("TRACE", target, "TDT model detected: splitting 16 logits into vocab(11) + duration"), 12u);
  EXPECT_EQ(capture.count("TRACE", target, "Parakeet Logits shape: [1, 1, 1, 16], vocab_size: 11"), 12u);
  EXPECT_EQ(capture.count("DEBUG", target,
                          "Parakeet decoded zero tokens (all blank) for audio with 12 encoding timesteps - audio "
                          "may be too short or low energy"),
            1u);
}

TEST(DecodingScores, FewerScoresThanTokensIsAShapeError) {
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
  velmora::testing::write_file(dir.path() / "vocab.txt", "<unk> 0\n\xe2\x96\x81hello 1\n<blk> 10\nlate 20\n");
  ParakeetModel model = load_model(dir.path());
  ASSERT_EQ(model.vocab_size, 21u);
  auto results = run_one(model, audio(hello_world_again_frames()));
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().kind, ParakeetErrorKind::Shape) << results.error().describe();
}

// Each network that does not fit the engine, through the whole transcription call.
struct MisfitCase {
  const char* name;
  const char* standin;      // file in the negative stand-ins
  const char* replaces;     // model file it takes the place of
  std::string message;
};
void PrintTo(const MisfitCase& c, std::ostream* os) { *os << c.name; }

class Misfits : public ::testing::TestWithParam<MisfitCase> {};

TEST_P(Misfits, FailWithTheEnginesError) {
  const auto& c = GetParam();
  velmora::testing::TempDir dir;
  install_good_model(dir.path() / "model");
  fs::copy_file(kNegatives / c.standin, dir.path() / "model" / c.replaces, fs::copy_options::overwrite_existing);
  ParakeetEngine engine(dir.path() / "models");
  engine.loaded_model.lock()->emplace(load_model(dir.path() / "model"));

  auto text = transcribe_with_parakeet(engine, audio(hello_world_again_frames()));
  ASSERT_FALSE(text.has_value()) << *text;
  EXPECT_EQ(text.error(), "Parakeet transcription failed: " + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Misfits,
    ::testing::Values(
        MisfitCase{"missing_state_input", "decoder_missing_state_input.onnx", "decoder_joint-model.int8.onnx",
                   "Model input not found: input_states_2"},
        MisfitCase{"sequence_typed_state", "decoder_sequence_state.onnx", "decoder_joint-model.int8.onnx",
                   "Failed to get tensor shape for input: input_states_1"},
        MisfitCase{"state_width_not_fixed", "decoder_symbolic_state_width.onnx", "decoder_joint-model.int8.onnx",
                   "Failed to get tensor shape for input: input_states_1"},
        MisfitCase{"missing_state_output", "decoder_missing_output.onnx", "decoder_joint-model.int8.onnx",
                   "Model output not found: output_states_2"},
        MisfitCase{"rank_2_state_output", "decoder_rank2_state_output.onnx", "decoder_joint-model.int8.onnx",
                   "Array shape error"},
        MisfitCase{"double_typed_features", "preprocessor_double_features.onnx", "nemo128.onnx", "ORT error"},
        MisfitCase{"missing_feature_lengths", "preprocessor_missing_lengths.onnx", "nemo128.onnx",
                   "Model output not found: features_lens"},
        MisfitCase{"missing_encoded_lengths", "encoder_missing_lengths.onnx", "encoder-model.int8.onnx",
                   "Model output not found: encoded_lengths"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transcribe, TextOfTheLoadedModelOrTheNoModelError) {
  velmora::testing::TempDir dir;
  ParakeetEngine engine(dir.path());
  auto none = transcribe_with_parakeet(engine, audio(hello_world_again_frames()));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No Parakeet model loaded. Please load a model first.");

  engine.loaded_model.lock()->emplace(load_model(kGoodModel));
  auto text = transcribe_with_parakeet(engine, audio(hello_world_again_frames(), 5));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "hello world, again");
  auto silence = transcribe_with_parakeet(engine, audio(Frames(3, frame())));
  ASSERT_TRUE(silence.has_value()) << silence.error();
  EXPECT_EQ(*silence, "");
}

struct ChoiceCase {
  std::vector<float> scores;
  std::optional<std::size_t> chosen;
};

TEST(ChooseToken, LargestWithTiesAndNaNToTheLaterIndex) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<ChoiceCase> cases = {
      {{1, 3, 2}, 1},         {{5, 5}, 1},          {{kNaN, 1}, 1},  {{1, kNaN}, 1},
      {{3, kNaN, 1}, 2},      {{9, kNaN, 1, 0}, 2}, {{-inf, -inf}, 1}, {{}, std::nullopt},
      {{kNaN, kNaN, -1}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_token(c.scores), c.chosen) << ::testing::PrintToString(c.scores);
  }
}

}  // namespace
}  // namespace velmora::parakeet_engine
