// The engine's load and unload sequence: the listed status, verification, and what stays
// loaded when a load fails.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine_transcription.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// Runs load, transcription and unload against two installed model folders and watches the state
// they share: the listed status, the loaded model and its id. kV3 loads; kV2 passes verification
// but has an encoder that no session can be built from. The point where a load fails decides what
// remains: a failure while checking files keeps the earlier model, a failure while building
// sessions leaves none.
constexpr const char* kModelLifecycleTestTarget = "app_lib::parakeet_engine::parakeet_engine";

// The engine's load sequence against a models folder and the stand-in manifest.
class ModelLoading : public ::testing::Test {
 protected:
  // Discovery comes last because it lists the folders installed before it; status() looks ids up
  // with at(), which throws for an id that is not listed.
  void SetUp() override {
    use_standin_manifest();
    install_good_model(dir_.path() / kV3);
    install_broken_encoder_model(dir_.path() / kV2);
    engine_ = std::make_shared<ParakeetEngine>(dir_.path());
    ASSERT_TRUE(discover_parakeet_models(*engine_).has_value());
  }
  // GoogleTest runs TearDown even when the assertion in SetUp fails, so the swapped manifest does
  // not reach later tests.
  void TearDown() override { restore_builtin_manifest(); }
  ParakeetModelStatus status(const char* id) { return engine_->model_infos.read()->at(id).status; }
  // Gives the address of the encoder session as an identity, or null when nothing is loaded. It
  // does not keep the session alive, so it is for comparing only.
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
  // Two load calls, one line: the second found kV3 already loaded and reported success without
  // loading again.
  EXPECT_EQ(capture.count("INFO", kModelLifecycleTestTarget, "Loaded integrity-verified Parakeet model 'parakeet-tdt-0.6b-v3-int8'"),
            1u);

  auto text = transcribe_with_parakeet(*engine_, audio(hello_world_again_frames()));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "hello world, again");

  EXPECT_TRUE(unload_parakeet_model(*engine_));
  EXPECT_FALSE(engine_->loaded_model.read()->has_value());
  EXPECT_FALSE(engine_->loaded_model_id.get().has_value());
  // Drops the lines of the load and the first unload, so the emptiness check below speaks for the
  // second unload alone.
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
    // The files stay intact and only the listed status changes, so the refusal comes from the list
    // and not from the disk.
    engine_->model_infos.lock()->at(kV3).status = c.status;
    auto loaded = load_parakeet_model(*engine_, kV3);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
  // A verifying status does not block a load, and the load that succeeds sets it back to
  // available.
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
  // Measured after the removal, because the corrupted status reports the bytes still in the folder
  // beside the manifest's total.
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
  // Verification passes and the failure comes later, when the sessions are built; by then kV3 has
  // been let go.
  auto loaded = load_parakeet_model(*engine_, kV2);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to load Parakeet model parakeet-tdt-0.6b-v2-int8: ORT error");
  EXPECT_FALSE(engine_->loaded_model.read()->has_value());
  EXPECT_FALSE(engine_->loaded_model_id.get().has_value());
}

}  // namespace
}  // namespace velmora::parakeet_engine
