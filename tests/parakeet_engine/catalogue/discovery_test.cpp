// Discovery over model folder trees, checked against a manifest of the stand-in files.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "core/json.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;
using Kind = ParakeetModelStatus::Kind;

// Lays out model folders in a temporary directory, runs discovery over them and checks the
// returned list against what the engine publishes and the fingerprints it keeps. The fixture swaps
// the process-wide manifest before it builds the engine and puts the built-in one back in
// TearDown, so a test's own manifest does not reach the next one. In the returned list v3 stands
// at index 0 and v2 at index 1, which the tests rely on. The plain tests below work without the
// fixture and set up the manifest and engine they need.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    use_standin_manifest();
    fs::create_directories(models_dir());
    engine_ = std::make_shared<ParakeetEngine>(models_dir());
  }
  void TearDown() override { restore_builtin_manifest(); }
  fs::path models_dir() const { return dir_.path() / "parakeet"; }
  fs::path folder(const char* id) const { return models_dir() / id; }
  // Only the keys matter to the tests: a fully verified model leaves four, as many as it has
  // files, and a model that was not verified leaves none.
  std::vector<std::string> fingerprint_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, print] : engine_->verification_cache->snapshot()) keys.push_back(key);
    return keys;
  }

  velmora::testing::TempDir dir_;
  std::shared_ptr<ParakeetEngine> engine_;
};

// Runs outside the fixture, so the built-in manifest and its real sizes apply. The 670619706 bytes
// of v3 are about 639.55 MiB, so an expected 640 shows that the size in megabytes is not simply
// cut off.
TEST(DiscoveryBuiltinManifest, EmptyFolderListsBothModelsMissing) {
  velmora::testing::TempDir dir;
  ParakeetEngine engine(dir.path());
  auto list = discover_parakeet_models(engine);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], parakeet_model_info(kV3, dir.path() / kV3, 670619706, ParakeetModelStatus::missing()));
  EXPECT_EQ((*list)[0].size_mb, 640u);
  EXPECT_EQ((*list)[1].name, kV2);
  EXPECT_EQ((*list)[1].size_mb, 631u);
  EXPECT_EQ((*list)[1].status, ParakeetModelStatus::missing());
  EXPECT_EQ(engine.model_infos.read()->size(), 2u);
}

// The two models differ on purpose: v3 has everything plus extra files, v2 lacks its vocabulary.
TEST_F(Discovery, CompleteModelIsAvailablePartialOneCorrupted) {
  install_good_model(folder(kV3));
  // Files the manifest does not list, beside the model's own or in a subfolder, must not turn a
  // complete model into a corrupted one.
  velmora::testing::write_file(folder(kV3) / "notes.txt", "extra");
  velmora::testing::write_file(folder(kV3) / "sub" / "more.bin", "ignored");
  install_broken_encoder_model(folder(kV2));
  fs::remove(folder(kV2) / "vocab.txt");
  velmora::testing::write_file(folder(kV2) / "nested" / "big.bin", std::string(5000, 'x'));
  // The expected size on disk is summed from the three files left directly in the v2 folder. The
  // 5000 bytes in "nested" stay out of it, so counting recursively would fail the status check
  // below.
  std::uint64_t three_files = 0;
  for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx"}) {
    three_files += fs::file_size(folder(kV2) / name);
  }

  velmora::testing::LogCapture capture;
  auto list = discover_parakeet_models(*engine_);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].status, ParakeetModelStatus::available());
  EXPECT_EQ((*list)[1].status, ParakeetModelStatus::corrupted(three_files, manifest_total(kV2)));
  // Flushed before counting, so that a record still waiting in the log is not missed.
  log::flush();
  EXPECT_EQ(capture.count("WARN", "app_lib::parakeet_engine::parakeet_engine",
                          "Parakeet model 'parakeet-tdt-0.6b-v2-int8' failed verification: cannot inspect model "
                          "artifact " + (folder(kV2) / "vocab.txt").string() + ": No such file or directory"),
            1u);
  // Discovery both returns the list and publishes it in the engine; the two must agree entry by
  // entry.
  auto published = engine_->model_infos.get();
  EXPECT_EQ(published.at(kV3), (*list)[0]);
  EXPECT_EQ(published.at(kV2), (*list)[1]);
}

TEST_F(Discovery, FailedVerificationForgetsTheModelsFingerprints) {
  install_good_model(folder(kV3));
  ASSERT_TRUE(discover_parakeet_models(*engine_).has_value());
  EXPECT_EQ(fingerprint_keys().size(), 4u);

  // Same length, different content.
  std::string decoder = read_bytes(folder(kV3) / "decoder_joint-model.int8.onnx");
  // Flipping bits in the last byte changes the content and keeps the length. The size on disk
  // therefore still equals the manifest total, which is why the corrupted status below carries the
  // same number twice.
  decoder.back() ^= 0x5a;
  velmora::testing::write_file(folder(kV3) / "decoder_joint-model.int8.onnx", decoder);
  auto list = discover_parakeet_models(*engine_);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0].status, ParakeetModelStatus::corrupted(manifest_total(kV3), manifest_total(kV3)));
  // One bad file drops the fingerprints of all four, in memory and in the cache file on disk, so
  // the three unchanged files do not keep an entry either.
  EXPECT_TRUE(fingerprint_keys().empty());
  EXPECT_TRUE(velmora::testing::read_file(models_dir() / ".integrity-cache.json").find(kV3) == std::string::npos);

  // With good files back, discovery has to verify the model afresh and record its four
  // fingerprints again.
  install_good_model(folder(kV3));
  list = discover_parakeet_models(*engine_);
  EXPECT_EQ((*list)[0].status, ParakeetModelStatus::available());
  EXPECT_EQ(fingerprint_keys().size(), 4u);
}

TEST_F(Discovery, DownloadingModelKeepsItsStatusAndFolderIsNotRead) {
  velmora::testing::write_file(folder(kV3) / "encoder-model.int8.onnx", "half a file");
  // Registering the model as an active download is what shields it: without this entry the half
  // file would be judged as a partial model. With no earlier status to keep, the first discovery
  // reports 0 percent.
  engine_->active_downloads.lock()->insert(kV3);
  auto list = discover_parakeet_models(*engine_);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0].status, ParakeetModelStatus::downloading(0));

  // The entry exists only because the discovery above published it; at() would throw before that.
  // The next discovery must carry the 42 over instead of starting again at 0.
  engine_->model_infos.lock()->at(kV3).status = ParakeetModelStatus::downloading(42);
  list = discover_parakeet_models(*engine_);
  EXPECT_EQ((*list)[0].status, ParakeetModelStatus::downloading(42));
  EXPECT_EQ((*list)[1].status, ParakeetModelStatus::missing());
  EXPECT_TRUE(fingerprint_keys().empty());
}

TEST_F(Discovery, ManifestProblemsEndDiscoveryAndKeepTheList) {
  auto manifest = core::parse_json(read_bytes(kStandins / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  struct Case {
    std::function<void(core::Json&)> change;
    std::string error;
  };
  // The first case removes the second model from the manifest, the second case removes the fourth
  // file of the first model. Each is applied to a fresh copy, so the cases do not add up.
  const std::vector<Case> cases = {
      {[](core::Json& m) { m["models"].erase(1); },
       "Model integrity verification failed: model 'parakeet-tdt-0.6b-v2-int8' is absent from the manifest"},
      {[](core::Json& m) { m["models"][0]["files"].erase(3); },
       "Model integrity verification failed: invalid Parakeet manifest entry"},
  };
  // No discovery has run yet, so this marker is the whole published list. A discovery that cleared
  // or replaced the list before failing would lose it.
  engine_->model_infos.lock()->emplace("marker",
                                        parakeet_model_info("marker", "/m", 0, ParakeetModelStatus::missing()));
  for (const auto& c : cases) {
    core::Json changed = *manifest;
    c.change(changed);
    models::replace_checked_in_manifest_for_tests(core::dump_json(changed), kStandinHost);
    auto list = discover_parakeet_models(*engine_);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), c.error);
    auto published = engine_->model_infos.get();
    EXPECT_EQ(published.size(), 1u);
    EXPECT_TRUE(published.contains("marker"));
  }
}

TEST(DirectorySize, RegularFilesDirectlyInTheFolderOnly) {
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir.path() / "a", std::string(10, 'a'));
  velmora::testing::write_file(dir.path() / "b", std::string(7, 'b'));
  velmora::testing::write_file(dir.path() / "sub" / "c", std::string(100, 'c'));
  // Following the link would add another 10 bytes and descending into "sub" another 100; only 10 +
  // 7 = 17 may be counted.
  fs::create_symlink(dir.path() / "a", dir.path() / "link");
  EXPECT_EQ(directory_size(dir.path()), 17u);
  // A folder that does not exist counts as empty and is not an error.
  EXPECT_EQ(directory_size(dir.path() / "absent"), 0u);
}

TEST(AvailableModels, FalseBeforeTheEngineThenByDiscovery) {
  ProcessSlots slots;
  use_standin_manifest();
  velmora::testing::TempDir dir;
  auto before = has_available_parakeet_models();
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(*before);

  // The folder has to be configured before the engine is created, because the engine then looks
  // for models in "models/parakeet" below it, where the good model is installed further down.
  set_up_configured_models_dir(dir.path());
  ASSERT_TRUE(init_parakeet_engine().has_value());
  EXPECT_FALSE(*has_available_parakeet_models());
  install_good_model(dir.path() / "models" / "parakeet" / kV3);
  // The answer changes from false to true with no call in between but the installation, so it
  // comes from a new discovery and not from a remembered list.
  EXPECT_TRUE(*has_available_parakeet_models());

  // A manifest that names no models is an error and must not be answered with a plain false, which
  // would read as "nothing installed yet".
  models::replace_checked_in_manifest_for_tests(R"({"schemaVersion": 1, "models": []})", kStandinHost);
  auto failed = has_available_parakeet_models();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to discover Parakeet models: Model integrity verification failed: manifest "
                            "contains no models");
  restore_builtin_manifest();
}

}  // namespace
}  // namespace velmora::parakeet_engine
