// The decoder-joint step on the scripted stand-ins: what one run scores, which states the
// next run starts from, a step that moves after it has run, and the order in which a row
// finds a network that does not fit.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "parakeet_engine/decoder_joint_step.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

ParakeetModel load_step_model(const fs::path& folder) {
  auto model = load_parakeet_model_files(folder, true);
  if (!model) throw std::runtime_error("stand-in model does not load: " + model.error().describe());
  return std::move(*model);
}

std::vector<float> copy_of(std::span<const float> values) { return {values.begin(), values.end()}; }

// The stand-in adds 5 to token 7 when exactly three runs have been kept in its states.
TEST(DecoderJointStep, CarriesTheStatesOfKeptRunsOnly) {
  ParakeetModel model = load_step_model(kGoodModel);
  auto step = model.start_decoder_joint(kFrameWidth);
  ASSERT_TRUE(step.has_value()) << step.error().describe();
  const std::vector<float> input = frame({{7, 1}, moves(3, 50)});

  auto token_7 = [&](std::int32_t last_token) {
    auto scores = step->run(input, last_token);
    EXPECT_TRUE(scores.has_value()) << scores.error().describe();
    if (!scores) return 0.0f;
    EXPECT_EQ(scores->tokens.size(), kTokenLanes);
    EXPECT_EQ(scores->durations.size(), kDurationLanes);
    EXPECT_EQ(choose_duration(scores->durations), 3u);
    return scores->tokens[7];
  };
  for (int run = 0; run < 5; ++run) EXPECT_EQ(token_7(kBlank), 1.0f) << "run " << run << " without a kept state";
  for (int kept = 0; kept < 3; ++kept) {
    EXPECT_EQ(token_7(kBlank), 1.0f) << kept << " runs kept";
    step->keep_states();
    step->keep_states();  // a second keep of the same run changes nothing
  }
  EXPECT_EQ(token_7(kBlank), 6.0f);
  EXPECT_EQ(token_7(kBlank), 6.0f) << "the fourth run was not kept";
  // After token 8 the ids 0..8 lose 100.
  EXPECT_EQ(token_7(8), -94.0f);
}

TEST(DecoderJointStep, AStepMovedAfterItsFirstRunReadsTheNewFrames) {
  ParakeetModel model = load_step_model(kGoodModel);
  auto step = model.start_decoder_joint(kFrameWidth);
  ASSERT_TRUE(step.has_value()) << step.error().describe();
  auto first = step->run(frame({{1, 5}}), kBlank);
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ(choose_token(first->tokens), std::optional<std::size_t>(1));
  step->keep_states();

  DecoderJointStep moved = std::move(*step);
  auto second = moved.run(frame({{1, 5}, {2, 6}}), 1);
  ASSERT_TRUE(second.has_value()) << second.error().describe();
  EXPECT_EQ(choose_token(second->tokens), std::optional<std::size_t>(2));
  EXPECT_EQ(second->tokens[1], -95.0f) << "after token 1 the ids 0..1 lose 100";

  // The same frames through a fresh step, with no move in between.
  auto fresh = model.start_decoder_joint(kFrameWidth);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->run(frame({{1, 5}}), kBlank).has_value());
  fresh->keep_states();
  auto expected = fresh->run(frame({{1, 5}, {2, 6}}), 1);
  ASSERT_TRUE(expected.has_value());
  auto again = moved.run(frame({{1, 5}, {2, 6}}), 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(copy_of(again->tokens), copy_of(expected->tokens));
}

// The state inputs are checked before anything else, the declared outputs only once a
// frame is to be decoded: a row without frames decodes to nothing with a decoder that
// lacks an output, never with one that lacks a state input.
TEST(DecoderJointStep, ARowFindsAMisfitInTheOrderOfItsChecks) {
  struct Case {
    const char* standin;
    std::size_t frame_count;
    std::size_t frames_given;
    std::optional<ParakeetErrorKind> kind;  // none: an empty row
  };
  const std::vector<Case> cases = {
      {"decoder_missing_state_input.onnx", 0, 0, ParakeetErrorKind::InputNotFound},
      {"decoder_missing_state_input.onnx", 2, 1, ParakeetErrorKind::InputNotFound},
      {"decoder_missing_output.onnx", 0, 0, std::nullopt},
      {"decoder_missing_output.onnx", 2, 1, ParakeetErrorKind::Shape},
      {"decoder_missing_output.onnx", 1, 1, ParakeetErrorKind::OutputNotFound},
      {"decoder_rank2_state_output.onnx", 1, 1, ParakeetErrorKind::Shape},
  };
  for (const auto& c : cases) {
    velmora::testing::TempDir dir;
    install_good_model(dir.path());
    fs::copy_file(kNegatives / c.standin, dir.path() / "decoder_joint-model.int8.onnx",
                  fs::copy_options::overwrite_existing);
    ParakeetModel model = load_step_model(dir.path());
    std::vector<float> frames = audio(std::vector<std::vector<float>>(c.frames_given, frame({{1, 5}})));
    auto row = decode_greedy_row(model, frames, kFrameWidth, c.frame_count);
    const std::string name = std::string(c.standin) + ", " + std::to_string(c.frame_count) + " of " +
                             std::to_string(c.frames_given) + " frames";
    if (!c.kind) {
      ASSERT_TRUE(row.has_value()) << name << ": " << row.error().describe();
      EXPECT_TRUE(row->token_ids.empty()) << name;
    } else {
      ASSERT_FALSE(row.has_value()) << name;
      EXPECT_EQ(row.error().kind, *c.kind) << name << ": " << row.error().describe();
    }
  }
}

}  // namespace
}  // namespace velmora::parakeet_engine
