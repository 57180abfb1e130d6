// Reading model folders into sessions.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// Each log count in these tests is asked for under this target, so a changed target in the engine
// fails them even when the message text stays the same.
constexpr const char* kModelLoadingTestTarget = "app_lib::parakeet_engine::parakeet_engine";

TEST(ModelFiles, ReadsTheGoodSetAndLogsWhatItLoads) {
  // The capture has to exist before the load, because the lines counted below are written during
  // it.
  velmora::testing::LogCapture capture;
  auto model = load_parakeet_model_files(kGoodModel, true);
  ASSERT_TRUE(model.has_value()) << model.error().describe();
  // Ids run from 0 to 10, so the size is 11 although ids 4 and 9 have no token; the blank holds
  // the last id.
  EXPECT_EQ(model->vocab_size, 11u);
  EXPECT_EQ(model->blank_idx, 10);
  // The literal is split after \xbc because a hex escape swallows every hex digit that follows,
  // and the b and e of "ber" are hex digits.
  EXPECT_EQ(model->vocab[6], " \xc3\xbc" "ber");
  // Id 4 is a gap and reads as an empty string, which keeps the later tokens at their own ids.
  EXPECT_EQ(model->vocab[4], "");
  EXPECT_EQ(model->encoder.file_name, "encoder-model.int8.onnx");
  EXPECT_EQ(model->preprocessor.file_name, "nemo128.onnx");
  log::flush();
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget, "Loading quantized Parakeet model from encoder-model.int8.onnx..."), 1u);
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget, "Loading Parakeet model from nemo128.onnx..."), 1u);
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget,
                          "Parakeet Model 'decoder_joint-model.int8.onnx' input: name=input_states_2, "
                          "type=tensor float [1, batch, 5]"),
            1u);
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget, "Loaded Parakeet vocabulary with 11 tokens, blank_idx=10"), 1u);
  // Assigning an error destroys the model held in the expected, and that destruction writes the
  // DEBUG line counted next.
  model = std::unexpected(ParakeetError::io("dropped"));
  log::flush();
  EXPECT_EQ(capture.count("DEBUG", kModelLoadingTestTarget, "Dropping ParakeetModel with 11 vocab tokens"), 1u);
}

TEST(ModelFiles, FallsBackToTheFullPrecisionFile) {
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
  // Only the encoder loses its int8 name. The decoder-joint is still found under its own, so the
  // fallback is decided file by file.
  fs::rename(dir.path() / "encoder-model.int8.onnx", dir.path() / "encoder-model.onnx");
  velmora::testing::LogCapture capture;
  auto model = load_parakeet_model_files(dir.path(), true);
  ASSERT_TRUE(model.has_value()) << model.error().describe();
  EXPECT_EQ(model->encoder.file_name, "encoder-model.onnx");
  EXPECT_EQ(model->decoder_joint.file_name, "decoder_joint-model.int8.onnx");
  log::flush();
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget,
                          "Quantized model not found, loading regular Parakeet model from encoder-model.onnx..."),
            1u);
}

// One row of the table: `change` spoils a folder that holds the good set, `quantized` goes to the
// loader, and `kind` is the error expected back.
struct FolderCase {
  const char* name;
  std::function<void(const fs::path&)> change;
  bool quantized;
  ParakeetErrorKind kind;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UnusableFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UnusableFolders, FailAtTheFirstBadPart) {
  const auto& c = GetParam();
  velmora::testing::TempDir dir;
  // Each case starts from its own complete copy, so the one change is the only reason for the load
  // to fail.
  install_good_model(dir.path());
  c.change(dir.path());
  auto model = load_parakeet_model_files(dir.path(), c.quantized);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind, c.kind) << model.error().describe();
}

// Trouble with an ONNX file is expected as Ort, trouble with the vocabulary as Io. The non-UTF-8
// vocabulary still has a blank, so only its 0xff byte can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableFolders,
    ::testing::Values(
        FolderCase{"garbage_encoder",
                   [](const fs::path& d) {
                     // The good encoder is already in place, and copy_file without
                     // overwrite_existing would throw on it.
                     fs::copy_file(kNegatives / "garbage.onnx", d / "encoder-model.int8.onnx",
                                   fs::copy_options::overwrite_existing);
                   },
                   true, ParakeetErrorKind::Ort},
        FolderCase{"full_precision_asked_but_absent", [](const fs::path&) {}, false, ParakeetErrorKind::Ort},
        FolderCase{"no_preprocessor", [](const fs::path& d) { fs::remove(d / "nemo128.onnx"); }, true,
                   ParakeetErrorKind::Ort},
        FolderCase{"no_vocabulary", [](const fs::path& d) { fs::remove(d / "vocab.txt"); }, true,
                   ParakeetErrorKind::Io},
        FolderCase{"vocabulary_not_utf8",
                   [](const fs::path& d) { velmora::testing::write_file(d / "vocab.txt", "a\xff 1\n<blk> 0\n"); },
                   true, ParakeetErrorKind::Io},
        FolderCase{"vocabulary_without_blank",
                   [](const fs::path& d) { velmora::testing::write_file(d / "vocab.txt", "a 0\nb 1\n"); }, true,
                   ParakeetErrorKind::Io}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::parakeet_engine
