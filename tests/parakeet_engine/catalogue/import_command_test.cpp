// Importing a speech model from files chosen in the file dialog, on the stand-in models.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "models/manifest.h"
#include "parakeet_engine/catalogue/command_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// Runs the import command against scripted file dialog answers and checks its reply, the events it
// sends and the files that end up in the model folder. Set-up creates the engine and gathers the
// good model's files, and a test queues its selection on the dialog before importing; with nothing
// queued the dialog counts as closed. Refusals, failed checks and a successful copy differ in how
// many events they leave, so event counts only hold on a sink that is fresh or has been cleared.
class ModelImport : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = world_.init();
    ASSERT_NE(engine_, nullptr);
    for (const auto& name : kModelFiles) chosen_.push_back(kGoodModel / name);
  }
  // The reply is text: null when the command succeeds or the dialog is closed, otherwise the error
  // with its prefix.
  std::string import(const char* id = kV3) { return world_.call("parakeet_import_model_files", model_arg(id)); }
  // The files in the model folder (none when it does not exist).
  std::vector<std::string> folder_files(const char* id = kV3) {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(world_.model_dir(id), ec)) {
      out.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare as a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  SpeechCommands world_;
  std::shared_ptr<ParakeetEngine> engine_;
  std::vector<fs::path> chosen_;
};

TEST_F(ModelImport, RefusalsBeforeAnyFileAnswerTheirTextOnly) {
  // The dialog closed.
  EXPECT_EQ(import(), "null");
  // One dialog was opened, with both file types in a single filter, so a model's onnx and txt
  // files can be picked together.
  ASSERT_EQ(world_.dialog->calls().size(), 1u);
  EXPECT_EQ(world_.dialog->calls()[0],
            (std::vector<platform::FileFilter>{{"Parakeet model files", {"onnx", "txt"}}}));

  struct Case {
    const char* id;
    std::function<void()> arrange;
    std::string answer;
  };
  // The last row leaves kV3 marked as downloading for the rest of the test, so a later row for
  // that model would be refused for the same reason.
  const std::vector<Case> cases = {
      {"standin-summary", [] {}, "error: Select a transcription model."},
      {"parakeet-tdt-1b", [] {},
       "error: Model integrity verification failed: model 'parakeet-tdt-1b' is absent from the manifest"},
      {kV3, [this] { engine_->active_downloads.lock()->insert(kV3); },
       "error: Cancel the model download and wait for it to stop before importing files."},
  };
  for (const auto& c : cases) {
    // Usable files are offered for each row. Without them a missing refusal would look like a
    // closed dialog and answer null.
    world_.dialog->push_answers(chosen_);
    c.arrange();
    EXPECT_EQ(import(c.id), c.answer) << c.id;
  }
  // A refusal comes before the first progress event, so the pages never see an import start.
  EXPECT_TRUE(world_.sink().all().empty());
  EXPECT_FALSE(fs::exists(world_.model_dir(kV3)));
  EXPECT_EQ(world_.tray_refreshes(), 0u);
}

TEST_F(ModelImport, AModelWhoseDigestIsNotPublishedIsRefusedBeforeTheDialog) {
  auto manifest = core::parse_json(read_bytes(kStandins / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  for (auto& model : (*manifest)["models"]) {
    if (model["name"] == kV3) model["placeholderFields"] = core::Json::array({models::kPlaceholderDigestField});
  }
  // The manifest is swapped after the engine exists, so the import has to look at the current one
  // when it is called.
  models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest), kStandinHost);
  auto entry = models::lookup_manifest_model(kV3);
  ASSERT_TRUE(entry.has_value());

  // The chosen files would verify: only the mark stops them.
  world_.dialog->push_answers(chosen_);
  EXPECT_EQ(import(), "error: The published digest of " + entry->display_name +
                          " is not yet known, so no copy of it can be verified. Choose another model.");
  // The earlier refusals allow for a dialog; this one must not even open it.
  EXPECT_TRUE(world_.dialog->calls().empty());
  EXPECT_TRUE(world_.sink().all().empty());
  EXPECT_FALSE(fs::exists(world_.model_dir(kV3)));
}

TEST_F(ModelImport, FilesThatCannotServeAreReportedAndNothingIsWritten) {
  // The files are copied because one case damages its vocab.txt, and the shared good model must
  // stay intact for other tests.
  velmora::testing::TempDir picked;
  for (const auto& name : kModelFiles) fs::copy_file(kGoodModel / name, picked.path() / name);
  std::string vocab = read_bytes(picked.path() / "vocab.txt");
  // Flipping one bit keeps the length, so a size check passes and only the digest can tell.
  vocab[0] = static_cast<char>(vocab[0] ^ 0x01);

  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"three_of_four",
       {picked.path() / kModelFiles[0], picked.path() / kModelFiles[1], picked.path() / kModelFiles[2]},
       [] {},
       "Missing files: vocab.txt"},
      {"altered_content",
       {picked.path() / kModelFiles[0], picked.path() / kModelFiles[1], picked.path() / kModelFiles[2],
        picked.path() / kModelFiles[3]},
       [&] { std::ofstream(picked.path() / "vocab.txt", std::ios::binary | std::ios::trunc) << vocab; },
       "Cannot install vocab.txt: Model integrity verification failed: SHA-256 mismatch for 'vocab.txt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.sink().clear();
    // The stream in the second row is a temporary that closes at the end of its statement, so the
    // altered bytes are on disk before the import reads them.
    c.arrange();
    world_.dialog->push_answers(c.files);
    EXPECT_EQ(import(), "error: " + c.error);
    auto events = world_.sink().all();
    // A failed import has already announced its start at 0, so the pages need the error event to
    // end it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "parakeet-model-download-progress");
    EXPECT_EQ(events[0].second["progress"], 0);
    EXPECT_EQ(events[1].first, "parakeet-model-download-error");
    EXPECT_EQ(core::dump_json(events[1].second), core::dump_json(core::Json{{"error", c.error}, {"modelName", kV3}}));
    // Passes for an absent folder as well as an empty one.
    EXPECT_TRUE(folder_files().empty());
  }
  EXPECT_EQ(world_.tray_refreshes(), 0u);
}

TEST_F(ModelImport, SuccessReportsLikeADownloadAndLeavesTheModelAvailable) {
  velmora::testing::write_file(world_.root() / "notes.txt", "not a model file");
  // The extra text file matches the dialog's filter but belongs to no model. The import must
  // ignore it, and the folder listing below proves that it was not copied.
  chosen_.push_back(world_.root() / "notes.txt");
  world_.dialog->push_answers(chosen_);
  EXPECT_EQ(import(), "null");

  const std::uint64_t total = manifest_total(kV3);
  auto events = world_.sink().all();
  // One report at 0, one after each of the four files, one at 100, and then the separate
  // completion event.
  ASSERT_EQ(events.size(), 7u);
  std::vector<std::uint64_t> progress;
  std::vector<std::uint64_t> copied;
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(events[i].first, "parakeet-model-download-progress");
    progress.push_back(events[i].second["progress"].get<std::uint64_t>());
    copied.push_back(events[i].second["downloaded_bytes"].get<std::uint64_t>());
    EXPECT_EQ(events[i].second["status"], i == 5 ? "completed" : "downloading");
    EXPECT_EQ(events[i].second["total_bytes"], total);
    EXPECT_EQ(events[i].second["speed_mbps"], 0.0);
  }
  EXPECT_EQ(progress.front(), 0u);
  // All bytes are copied by now, but total * 99 / total is 99: the figure 100 is kept for the
  // report marked completed.
  EXPECT_EQ(progress[4], 99u);
  EXPECT_EQ(progress.back(), 100u);
  // Equal neighbours are allowed, because a small file may add less than one percent.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(copied.front(), 0u);
  EXPECT_LT(copied[1], copied[2]);
  EXPECT_EQ(copied[4], total);
  // The per-file figure scales the bytes to 99.
  EXPECT_EQ(progress[1], copied[1] * 99 / total);
  const double total_mb = static_cast<double>(total) / (1024.0 * 1024.0);
  EXPECT_EQ(core::dump_json(events[5].second),
            core::dump_json(core::Json{{"downloaded_bytes", total},
                                       {"downloaded_mb", total_mb},
                                       {"modelName", kV3},
                                       {"progress", 100},
                                       {"speed_mbps", 0.0},
                                       {"status", "completed"},
                                       {"total_bytes", total},
                                       {"total_mb", total_mb}}));
  EXPECT_EQ(events[6], (std::pair<std::string, core::Json>{"parakeet-model-download-complete", {{"modelName", kV3}}}));
  EXPECT_EQ(world_.tray_refreshes(), 1u);

  EXPECT_EQ(folder_files(), (std::vector<std::string>{"decoder_joint-model.int8.onnx", "encoder-model.int8.onnx",
                                                      "nemo128.onnx", "vocab.txt"}));
  EXPECT_EQ(engine_->model_infos.get().at(kV3).status, ParakeetModelStatus::available());
  // The discovery recorded the fingerprints: the quick listing needs no hashing.
  EXPECT_EQ(world_.call_json("parakeet_get_models_quick")[0]["status"], "Available");
  EXPECT_EQ(world_.call("parakeet_load_model", model_arg(kV3)), "null");
}

TEST_F(ModelImport, ImportOverAnInstalledModelReplacesItsFiles) {
  install_good_model(world_.model_dir(kV3));
  // The appended text changes the size, which the quick listing notices without hashing.
  std::ofstream(world_.model_dir(kV3) / "vocab.txt", std::ios::binary | std::ios::app) << "damage";
  // A corrupted status is an object whose key is its name, with the sizes inside, while Available
  // is plain text.
  ASSERT_EQ(world_.call_json("parakeet_get_models_quick")[0]["status"].begin().key(), "Corrupted");
  world_.dialog->push_answers(chosen_);
  EXPECT_EQ(import(), "null");
  EXPECT_EQ(world_.call_json("parakeet_get_models_quick")[0]["status"], "Available");
}

}  // namespace
}  // namespace velmora::parakeet_engine
