// Reading model folders into sessions, and the engine's load and unload sequence.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "parakeet_engine/discovery.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/model_lifecycle.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

constexpr const char* kModelLoadingTestTarget = "app_lib::parakeet_engine::parakeet_engine";

TEST(ModelFiles, ReadsTheGoodSetAndLogsWhatItLoads) {
  velmora::testing::LogCapture capture;
  auto model = load_parakeet_model_files(kGoodModel, true);
  ASSERT_TRUE(model.has_value()) << model.error().describe();
  EXPECT_EQ(model->vocab_size, 11u);
  EXPECT_EQ(model->blank_idx, 10);
  EXPECT_EQ(model->vocab[6], " \xc3\xbc" "ber");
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
  model = std::unexpected(ParakeetError::io("dropped"));
  log::flush();
  EXPECT_EQ(capture.count("DEBUG", kModelLoadingTestTarget, "Dropping ParakeetModel with 11 vocab tokens"), 1u);
}

TEST(ModelFiles, FallsBackToTheFullPrecisionFile) {
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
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

struct FolderCase {
  const char* name;
  std::function<void(const fs::path&)> change;
  bool quantized;
  ParakeetErrorKind kind;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UnusableFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UnusableFolders, FailAtTheFirstBadPart) {
  const auto& c = GetParam();
  velmora::testing::TempDir dir;
  install_good_model(dir.path());
  c.change(dir.path());
  auto model = load_parakeet_model_files(dir.path(), c.quantized);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind, c.kind) << model.error().describe();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableFolders,
    ::testing::Values(
        FolderCase{"garbage_encoder",
                   [](const fs::path& d) {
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

// The engine's load sequence against a models folder and the stand-in manifest.
class ModelLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    use_standin_manifest();
    install_good_model(dir_.path() / kV3);
    install_broken_encoder_model(dir_.path() / kV2);
    engine_ = std::make_shared<ParakeetEngine>(dir_.path());
    ASSERT_TRUE(discover_parakeet_models(*engine_).has_value());
  }
  void TearDown() override { restore_builtin_manifest(); }
  ParakeetModelStatus status(const char* id) { return engine_->model_infos.read()->at(id).status; }
  const void* loaded_encoder() {
    auto loaded = engine_->loaded_model.read();
    return loaded->has_value() ? static_cast<const void*>((*loaded)->encoder.session.get()) : nullptr;
  }

  velmora::testing::TempDir dir_;
  std::shared_ptr<ParakeetEngine> engine_;
};

TEST_F(ModelLoading, LoadsOnceAndTranscribes) {
  velmora::testing::LogCapture capture;
  ASSERT_TRUE(load_parakeet_model(*engine_, kV3).has_value());
  const void* sessions = loaded_encoder();
  ASSERT_NE(sessions, nullptr);
  EXPECT_EQ(engine_->loaded_model_id.get(), std::optional<std::string>(kV3));

  auto again = load_parakeet_model(*engine_, kV3);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(loaded_encoder(), sessions);
  log::flush();
  EXPECT_EQ(capture.count("INFO", kModelLoadingTestTarget, "Loaded integrity-verified Parakeet model 'parakeet-tdt-0.6b-v3-int8'"),
            1u);

  auto text = transcribe_with_parakeet(*engine_, audio(hello_world_again_frames()));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "hello world, again");

  EXPECT_TRUE(unload_parakeet_model(*engine_));
  EXPECT_FALSE(engine_->loaded_model.read()->has_value());
  EXPECT_FALSE(engine_->loaded_model_id.get().has_value());
  capture.clear();
  EXPECT_FALSE(unload_parakeet_model(*engine_));
  log::flush();
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ModelLoading, RefusedByTheListedStatus) {
  struct Case {
    ParakeetModelStatus status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ParakeetModelStatus::missing(), "Parakeet model parakeet-tdt-0.6b-v3-int8 is not downloaded"},
      {ParakeetModelStatus::downloading(5), "Parakeet model parakeet-tdt-0.6b-v3-int8 is currently downloading"},
      {ParakeetModelStatus::failed("disk full"), "Parakeet model parakeet-tdt-0.6b-v3-int8 has error: disk full"},
      {ParakeetModelStatus::corrupted(1, 2),
       "Parakeet model parakeet-tdt-0.6b-v3-int8 is corrupted and cannot be loaded"},
  };
  for (const auto& c : cases) {
    engine_->model_infos.lock()->at(kV3).status = c.status;
    auto loaded = load_parakeet_model(*engine_, kV3);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
  engine_->model_infos.lock()->at(kV3).status = ParakeetModelStatus::verifying();
  EXPECT_TRUE(load_parakeet_model(*engine_, kV3).has_value());
  EXPECT_EQ(status(kV3), ParakeetModelStatus::available());

  engine_->model_infos.lock()->clear();
  EXPECT_EQ(load_parakeet_model(*engine_, kV3).error(), "Model parakeet-tdt-0.6b-v3-int8 not found");
}

TEST_F(ModelLoading, LostFileMarksTheModelCorruptedAndKeepsTheLoadedOne) {
  ASSERT_TRUE(load_parakeet_model(*engine_, kV3).has_value());
  const void* sessions = loaded_encoder();
  fs::remove(dir_.path() / kV2 / "vocab.txt");
  std::uint64_t remaining = directory_size(dir_.path() / kV2);

  auto loaded = load_parakeet_model(*engine_, kV2);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "cannot inspect model artifact " + (dir_.path() / kV2 / "vocab.txt").string() +
                                ": No such file or directory");
  EXPECT_EQ(status(kV2), ParakeetModelStatus::corrupted(remaining, manifest_total(kV2)));
  EXPECT_EQ(loaded_encoder(), sessions);
  EXPECT_EQ(engine_->loaded_model_id.get(), std::optional<std::string>(kV3));
}

TEST_F(ModelLoading, ModelThatIsNoModelLeavesNothingLoaded) {
  ASSERT_TRUE(load_parakeet_model(*engine_, kV3).has_value());
  ASSERT_EQ(status(kV2), ParakeetModelStatus::available());  // the bytes match the manifest
  auto loaded = load_parakeet_model(*engine_, kV2);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to load Parakeet model parakeet-tdt-0.6b-v2-int8: ORT error");
  EXPECT_FALSE(engine_->loaded_model.read()->has_value());
  EXPECT_FALSE(engine_->loaded_model_id.get().has_value());
}

}  // namespace
}  // namespace velmora::parakeet_engine
