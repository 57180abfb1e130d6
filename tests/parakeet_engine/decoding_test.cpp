// Inference and greedy decoding on the scripted stand-ins: every branch of the decoding
// loop (token and duration choices), the plain-transducer loop, the batch rules, the text
// clean-up and the errors of networks that do not fit.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "audio/log_capture.h"
#include "parakeet_engine/catalogue/engine_transcription.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;
using Frames = std::vector<std::vector<float>>;

// Feeds scripted frames through inference and compares tokens, timestamps, text and errors with
// expected values. A frame is a list of token and duration scores that audio() turns into samples,
// so a case spells out what the networks will score. One table drives the loop that follows
// duration scores; further tests cover batches, a joint network without durations, log lines and
// networks that do not fit. The last tests call the token and duration choices on bare score
// lists, where the two rules part on ties and NaN.
ParakeetModel load_model(const fs::path& folder) {
  auto model = load_parakeet_model_files(folder, true);
  if (!model) throw std::runtime_error("stand-in model does not load: " + model.error().describe());
  return std::move(*model);
}

// Runs a batch of one row whose length is the full sample count, stray samples included, so
// dropping an incomplete last frame is left to the inference itself.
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
  // Samples that audio() adds after the last frame; the case with 7 of them expects no extra
  // token.
  std::size_t stray_samples;
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> timestamps;
};
// GoogleTest finds this overload by the argument's type when it prints a parameter, so a failure
// shows the case name instead of the bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// " again" scores 1000 on frame 0 (after itself still 900: it would be emitted again if
// the frame were kept) with duration k; the frames up to k hold "s", which would follow it
// if they were visited; frame k holds ".".
DecodeCase moves_on(std::size_t k, const char* name) {
  Frames frames = {frame({{5, 1000}, moves(static_cast<int>(k))})};
  while (frames.size() < k) frames.push_back(frame({{7, 5}}));
  // This lands at index k: for k = 3 the list so far holds frame 0 and two "s" frames, so the "."
  // becomes frame 3. For k = 1 no "s" frame is added.
  frames.push_back(frame({{8, 5}}));
  frames.push_back(frame());
  // Indexed by k, so k may be 4 at most; for k = 3 the "." is expected at 3 times 0.08, which is
  // 0.24 seconds.
  const float at_k[] = {0.0f, 0.08f, 0.16f, 0.24f, 0.32f};
  return {name, frames, 0, "again.", {" again", "."}, {0.0f, at_k[k]}};
}

std::vector<DecodeCase> decode_cases() {
  // Ten tokens on frame 0 and ten on frame 1: after ten symbols the loop leaves a frame even
  // though the scores ask it to stay.
  std::vector<float> cap_times(10, 0.0f);
  cap_times.insert(cap_times.end(), 10, 0.08f);
  // The token sits at index 25, behind 25 silent frames, and 25 times 0.08 gives the expected 2.0
  // seconds.
  Frames late(25, frame());
  late.push_back(frame({{1, 5}}));
  // Two tokens on frame 0, one on frame 2, then the full ten on frame 4. If the three earlier
  // tokens still counted, frame 4 would be left after seven.
  std::vector<float> fresh_count_times = {0.0f, 0.0f, 0.16f};
  fresh_count_times.insert(fresh_count_times.end(), 10, 0.32f);
  return {
      moves_on(1, "a_token_moving_1_frame_is_not_emitted_again"),
      moves_on(2, "a_token_moving_2_frames_skips_one"),
      moves_on(3, "a_token_moving_3_frames_skips_two"),
      moves_on(4, "a_token_moving_4_frames_skips_three"),
      {"token_and_move_on_4_everywhere_gives_one_token_per_four_frames", Frames(10, frame({{5, 1000}, moves(4)})), 0,
       "again again again", repeated(" again", 3), {0.0f, 0.32f, 0.64f}},
      {"a_blank_with_duration_0_moves_on_one_frame", {frame({moves(0)}), frame({{2, 5}, moves(0)}), frame()}, 0,
       "world", {" world"}, {0.08f}},
      {"a_blank_with_duration_3_skips_two_frames",
       {frame({moves(3)}), frame({{1, 5}}), frame({{1, 5}}), frame({{2, 5}}), frame()}, 0, "world", {" world"},
       {0.24f}},
      // Frame 0: " über" (duration 0, stays), " über" again (after " über" every step moves
      // on 2); frame 2: "." (moves on 2); frame 4: "." ten times, counted from nothing.
      {"a_step_that_moves_on_starts_the_next_frames_count_afresh",
       {frame({{6, 1000}}), frame({{8, 5}}), frame({{8, 1000}}), frame({{8, 5}}), frame({{8, 1000}}), frame()}, 0,
       "über über...........", {" über", " über", ".", ".", ".", ".", ".", ".", ".", ".", ".", ".", "."},
       fresh_count_times},
      // Equal duration scores: the first (the shorter step) wins, as an argmax takes it;
      // frame 1 holds ".", frame 3 " world" (reached only by the longer step).
      {"duration_ties_go_to_the_shorter_step",
       {frame({{1, 5}, moves(1, 50), moves(3, 50)}), frame({{8, 5}}), frame(), frame({{2, 5}}), frame()}, 0,
       "hello.", {" hello", "."}, {0.0f, 0.08f}},
      // A NaN duration score counts as the largest: the first NaN wins over a larger number
      // after it (and over one before it).
      {"a_nan_duration_score_wins_the_step",
       {frame({{1, 5}, moves(1, kNaN), moves(3, 50)}), frame({{8, 5}}), frame(), frame({{2, 5}}), frame()}, 0,
       "hello.", {" hello", "."}, {0.0f, 0.08f}},
      {"the_first_nan_duration_wins_over_earlier_numbers",
       {frame({{1, 5}, moves(1, 50), moves(3, kNaN), moves(4, kNaN)}), frame({{8, 5}}), frame(), frame({{2, 5}}),
        frame(), frame()},
       0, "hello world", {" hello", " world"}, {0.0f, 0.24f}},
      {"duration_scores_above_every_token_score_do_not_take_part_in_the_token_choice",
       {frame({{2, 5}, moves(1, 10000)}), frame()}, 0, "world", {" world"}, {0.0f}},
      {"two_tokens_share_a_frame_and_clean_up_joins_them", hello_world_again_frames(), 0, "hello world, again",
       {" hello", " world", " ,", " again"}, {0.0f, 0.0f, 0.16f, 0.24f}},
      {"first_target_is_the_blank_and_unk_stays", {frame({{0, 6}, {1, 5}, {kBlank, 4}}), frame()}, 0,
       "<unk> hello", {"<unk>", " hello"}, {0.0f, 0.0f}},
      {"after_a_blank_the_target_is_still_the_last_token", {frame({{1, 5}}), frame({{1, 5}, {2, 4}})}, 0,
       "hello world", {" hello", " world"}, {0.0f, 0.08f}},
      {"states_are_carried_only_after_tokens",
       {frame({{1, 10}, {2, 9}, {kBlank, 8}}), frame({{5, 7}, {7, 2}, {kBlank, 1}}), frame()}, 0,
       "hello world agains", {" hello", " world", " again", "s"}, {0.0f, 0.0f, 0.08f, 0.08f}},
      {"ten_symbols_with_duration_0_then_the_frame_moves_on",
       {frame({{5, 1000}, moves(0)}), frame({{5, 1000}, moves(0)}), frame()}, 0,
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
  // The suite loads the model once and its cases share it, so their results hold in any order only
  // if a run leaves no decoder state behind for the next.
  static void SetUpTestSuite() { model_.emplace(load_model(kGoodModel)); }
  static void TearDownTestSuite() { model_.reset(); }
  // Optional, so that loading waits for the suite to start and the model is released at its end
  // rather than during static destruction.
  static inline std::optional<ParakeetModel> model_;
};

TEST_P(Decoding, EmitsTheScriptedTokens) {
  const auto& c = GetParam();
  auto results = run_one(*model_, audio(c.frames, c.stray_samples));
  ASSERT_TRUE(results.has_value()) << results.error().describe();
  ASSERT_EQ(results->size(), 1u);
  const auto& row = results->front();
  // The text has been cleaned up while the tokens keep their spaces: " hello", " world", " ,", "
  // again" read "hello world, again".
  EXPECT_EQ(row.text, c.text);
  EXPECT_EQ(row.tokens, c.tokens);
  // Exact: each timestamp is the frame index times 0.08 in 32-bit arithmetic.
  EXPECT_EQ(row.timestamps, c.timestamps);
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodingBatch, EachRowStopsAtItsOwnLength) {
  ParakeetModel model = load_model(kGoodModel);
  Frames first = hello_world_again_frames();
  // The second row: "hello", then padding that would emit "again" on every frame.
  Frames second = {frame({{1, 5}}), frame(), frame({{5, 1000}}), frame({{5, 1000}}), frame({{5, 1000}})};
  std::vector<float> waveforms = audio(first);
  std::vector<float> padded = audio(second);
  // The batch is one flat buffer with the rows end to end, so the rows must have the same number
  // of samples; the lengths below say how much of each counts.
  ASSERT_EQ(waveforms.size(), padded.size());
  waveforms.insert(waveforms.end(), padded.begin(), padded.end());
  // Two frames and three samples round down to two frames. Were the second row read one frame
  // further, " again" from frame 2 would show up in its text.
  const std::array<std::int64_t, 2> lengths{5 * kFrameWidth, 2 * kFrameWidth + 3};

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
  const auto width = static_cast<std::int64_t>(kFrameWidth);
  // One frame more than the samples hold, and a negative length: both are refused as shape errors,
  // not cut down to what is there.
  for (std::int64_t length : {n + width, -width}) {
    const std::array<std::int64_t, 1> lengths{length};
    auto results = run_parakeet_inference(model, samples, 1, lengths);
    ASSERT_FALSE(results.has_value()) << length;
    EXPECT_EQ(results.error().kind, ParakeetErrorKind::Shape) << length;
    EXPECT_EQ(results.error().display(), "Array shape error");
  }
  // Two rows of n samples would need 2n values, but the buffer holds n.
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
  // The 16 scores are 11 for tokens and 5 for durations. Twelve silent frames give twelve runs,
  // since a blank here moves on a single frame, and each run logs both lines.
  EXPECT_EQ(capture.count("TRACE", target, "TDT model detected: splitting 16 logits into vocab(11) + duration"), 12u);
  EXPECT_EQ(capture.count("TRACE", target, "Parakeet Logits shape: [1, 1, 1, 16], vocab_size: 11"), 12u);
  // Logged once for the row, not once per frame, and the call still succeeds.
  EXPECT_EQ(capture.count("DEBUG", target,
                          "Parakeet decoded zero tokens (all blank) for audio with 12 encoding timesteps - audio "
                          "may be too short or low energy"),
            1u);
}

// A joint network with token scores only decodes as a plain transducer: a token keeps
// the frame (ten at most), the blank moves on one, whatever the frames' duration values.
TEST(DecodingPlainTransducer, KeepsTheFrameAfterATokenAndMovesOneAfterTheBlank) {
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
  // Only the joint network is exchanged; without the overwrite option the copy would fail on the
  // file already installed under that name.
  fs::copy_file(kPlainDecoder, dir.path() / "decoder_joint-model.int8.onnx", fs::copy_options::overwrite_existing);
  ParakeetModel plain = load_model(dir.path());
  ParakeetModel tdt = load_model(kGoodModel);

  std::vector<float> cap_times(10, 0.0f);
  cap_times.insert(cap_times.end(), 10, 0.08f);
  cap_times.insert(cap_times.end(), 10, 0.16f);
  // The same frames part the two loops: the plain one ignores the duration and emits ten tokens on
  // each of three frames, 30 in all, while the other moves 4 frames from frame 0, past the end,
  // after one token.
  const Frames moving = {frame({{5, 1000}, moves(4)}), frame({{5, 1000}, moves(4)}), frame({{5, 1000}, moves(4)})};
  struct Case {
    const char* name;
    Frames frames;
    std::vector<std::string> plain_tokens;
    std::vector<float> plain_times;
    std::vector<std::string> tdt_tokens;
  };
  // In the last case the blank on frame 0 asks for 3 frames. The plain loop moves one and finds "
  // hello" at 0.08 and " world" at 0.24; the other jumps to frame 3 and finds " world" alone.
  const std::vector<Case> cases = {
      {"durations_0", hello_world_again_frames(), {" hello", " world", " ,", " again"}, {0.0f, 0.0f, 0.16f, 0.24f},
       {" hello", " world", " ,", " again"}},
      {"durations_4", moving, repeated(" again", 30), cap_times, {" again"}},
      {"blank_with_duration_3", {frame({moves(3)}), frame({{1, 5}}), frame(), frame({{2, 5}})}, {" hello", " world"},
       {0.08f, 0.24f}, {" world"}},
  };
  velmora::testing::LogCapture capture;
  for (const auto& c : cases) {
    auto plain_rows = run_one(plain, audio(c.frames));
    ASSERT_TRUE(plain_rows.has_value()) << c.name << ": " << plain_rows.error().describe();
    EXPECT_EQ(plain_rows->front().tokens, c.plain_tokens) << c.name;
    EXPECT_EQ(plain_rows->front().timestamps, c.plain_times) << c.name;
    auto tdt_rows = run_one(tdt, audio(c.frames));
    ASSERT_TRUE(tdt_rows.has_value()) << c.name << ": " << tdt_rows.error().describe();
    EXPECT_EQ(tdt_rows->front().tokens, c.tdt_tokens) << c.name;
  }
  log::flush();
  // The runs above with the duration model left their own lines; they have to go before the check
  // that the plain model logs no duration split.
  capture.clear();
  ASSERT_TRUE(run_one(plain, audio(Frames(3, frame()))).has_value());
  log::flush();
  const char* target = "app_lib::parakeet_engine::parakeet_engine";
  EXPECT_EQ(capture.count("TRACE", target, "Parakeet Logits shape: [1, 1, 1, 11], vocab_size: 11"), 3u);
  EXPECT_EQ(capture.count("TRACE", target, "TDT model detected"), 0u);
}

// Whatever it hears, the metronome answers " hello" and "move on 4 frames": one token
// every 4 frames of 80 ms, where a loop that kept the frame after a token would emit ten
// on every frame.
TEST(DecodingMetronome, OneTokenPerFourFrames) {
  ParakeetModel model = load_model(kMetronomeModel);
  for (std::size_t frames : {1u, 4u, 5u, 125u}) {
    // The 100 extra samples do not make up another frame, so the expected count depends on the
    // whole frames alone.
    std::vector<float> samples(frames * kMetronomeFrameSamples + 100, 0.25f);
    auto rows = run_one(model, samples);
    ASSERT_TRUE(rows.has_value()) << rows.error().describe();
    const auto& row = rows->front();
    // Division rounded up, because the first token comes on frame 0: 5 frames give 2 tokens, on
    // frames 0 and 4, and 125 give 32, the last on frame 124.
    const std::size_t expected = (frames + 3) / 4;
    EXPECT_EQ(row.tokens, repeated(" hello", expected)) << frames;
    ASSERT_EQ(row.timestamps.size(), expected) << frames;
    for (std::size_t i = 0; i < expected; ++i) {
      // The comparison is exact, so the expected time is computed in 32-bit floats, frame index
      // times 0.08, and not written as a rounded decimal.
      EXPECT_EQ(row.timestamps[i], static_cast<float>(4 * i) * 0.08f) << frames << " frames, token " << i;
    }
  }
}

TEST(DecodingScores, FewerScoresThanTokensIsAShapeError) {
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
  velmora::testing::write_file(dir.path() / "vocab.txt", "<unk> 0\n\xe2\x96\x81hello 1\n<blk> 10\nlate 20\n");
  ParakeetModel model = load_model(dir.path());
  // The size is the largest id plus one, not the number of lines: four entries ending at id 20
  // give 21. The joint network returns only 16 scores, too few for that vocabulary.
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
  // The part of the error that differs between cases; the test puts the common "Parakeet
  // transcription failed: " in front of it.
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
  // The model goes straight into the engine, past load_parakeet_model and its status and file
  // checks. The files must still load, as load_model throws otherwise, so the misfit shows only
  // during transcription.
  engine.loaded_model.lock()->emplace(load_model(dir.path() / "model"));

  auto text = transcribe_with_parakeet(engine, audio(hello_world_again_frames()));
  ASSERT_FALSE(text.has_value()) << *text;
  EXPECT_EQ(text.error(), "Parakeet transcription failed: " + c.message);
}

// A missing input or output is reported by its name. A state input that is a sequence and one
// whose width is not fixed share a message, since neither gives a usable shape, while a wrong rank
// or element type ends in a general error.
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

  // The same engine goes on from the error above: once a model is in place, the next call
  // succeeds.
  engine.loaded_model.lock()->emplace(load_model(kGoodModel));
  auto text = transcribe_with_parakeet(engine, audio(hello_world_again_frames(), 5));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "hello world, again");
  // Silence is a success with empty text, so a caller must not take an empty result for a failure.
  auto silence = transcribe_with_parakeet(engine, audio(Frames(3, frame())));
  ASSERT_TRUE(silence.has_value()) << silence.error();
  EXPECT_EQ(*silence, "");
}

struct ChoiceCase {
  std::vector<float> scores;
  // Empty only for an empty score list; a list with nothing but -inf or NaN scores ahead of its
  // last entry still yields an index.
  std::optional<std::size_t> chosen;
};

TEST(ChooseToken, LargestWithTiesAndNaNToTheLaterIndex) {
  const float inf = std::numeric_limits<float>::infinity();
  // A score takes the lead unless the leader is strictly larger, and no comparison with NaN is
  // true. In {9, NaN, 1, 0} NaN displaces 9, 1 displaces NaN and 0 fails against 1, so index 2
  // wins although 9 was the largest number.
  const std::vector<ChoiceCase> cases = {
      {{1, 3, 2}, 1},         {{5, 5}, 1},          {{kNaN, 1}, 1},  {{1, kNaN}, 1},
      {{3, kNaN, 1}, 2},      {{9, kNaN, 1, 0}, 2}, {{-inf, -inf}, 1}, {{}, std::nullopt},
      {{kNaN, kNaN, -1}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_token(c.scores), c.chosen) << ::testing::PrintToString(c.scores);
  }
}

struct DurationCase {
  std::vector<float> scores;
  // Not optional, unlike the token choice: an empty score list gives 0.
  std::size_t chosen;
};

// The duration lanes take the first largest score, as an argmax does: ties go to the
// shorter step, and a NaN counts as larger than every number (the first NaN wins).
TEST(ChooseDuration, FirstLargestWithNaNAsTheLargest) {
  const float inf = std::numeric_limits<float>::infinity();
  // Once a NaN leads, nothing displaces it: {3, NaN, 9, NaN} gives 1, although 9 and a second NaN
  // follow. Without NaN only a strictly larger score takes over, so {0, 50, -20, 50} gives 1 and
  // not 3.
  const std::vector<DurationCase> cases = {
      {{}, 0},           {{7}, 0},          {{1, 3, 2}, 1},          {{5, 5}, 0},           {{0, 50, -20, 50}, 1},
      {{-inf, -inf}, 0}, {{inf, inf}, 0},   {{kNaN, 1}, 0},          {{1, kNaN}, 1},        {{3, kNaN, 9, kNaN}, 1},
      {{9, 1, kNaN}, 2}, {{inf, kNaN}, 1},  {{kNaN, kNaN, 100}, 0},  {{-20, 0, -20, -20, -20}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_duration(c.scores), c.chosen) << ::testing::PrintToString(c.scores);
  }
}

}  // namespace
}  // namespace velmora::parakeet_engine
