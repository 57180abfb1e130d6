// The speech-model commands that list, load and use the models and show their folder,
// called as the pages call them, on the stand-in models.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "models/verification_cache.h"
#include "parakeet_engine/catalogue/command_support.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_info.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// Calls the speech-model commands by name and compares their replies, events and effects on the
// engine with fixed expectations, first without an engine and then with one. Tests put model files
// in the folder, let a listing judge them, and then load or transcribe. The listings publish their
// verdicts in the engine's model_infos, which is why most loading tests list first. Index 0 of a
// listing is the v3 model and index 1 the v2 model.
const std::string kNotInitialized = "error: Parakeet engine not initialized";

// Statuses are compared as JSON text, since some are plain names and others objects with figures.
std::string status_of(const core::Json& list, std::size_t index) { return core::dump_json(list.at(index)["status"]); }
std::string json_of(const ParakeetModelStatus& status) { return core::dump_json(to_json(status)); }

TEST(SpeechCommandsWithoutEngine, AnswerAsTheSlotAllows) {
  SpeechCommands world;
  struct Case {
    const char* command;
    core::Json args;
    std::string answer;
  };
  // The first two commands do not give the common error. Asking for available models is answered
  // with a plain no, and opening the folder depends on the configured folder rather than on an
  // engine.
  const std::vector<Case> cases = {
      {"parakeet_has_available_models", core::Json::object(), "false"},
      {"open_parakeet_models_folder", core::Json::object(), "error: Parakeet models directory not initialized"},
      {"parakeet_get_available_models", core::Json::object(), kNotInitialized},
      {"parakeet_get_models_quick", core::Json::object(), kNotInitialized},
      {"parakeet_get_current_model", core::Json::object(), kNotInitialized},
      {"parakeet_is_model_loaded", core::Json::object(), kNotInitialized},
      {"parakeet_validate_model_ready", core::Json::object(), kNotInitialized},
      {"parakeet_get_models_directory", core::Json::object(), kNotInitialized},
      {"parakeet_load_model", model_arg(kV3), kNotInitialized},
      {"parakeet_transcribe_audio", core::Json{{"audioData", {0.5, 0.25}}}, kNotInitialized},
      {"parakeet_download_model", model_arg(kV3), kNotInitialized},
      {"parakeet_retry_download", model_arg(kV3), kNotInitialized},
      {"parakeet_cancel_download", model_arg(kV3), kNotInitialized},
      {"parakeet_delete_corrupted_model", model_arg(kV3), kNotInitialized},
  };
  for (const auto& c : cases) EXPECT_EQ(world.call(c.command, c.args), c.answer) << c.command;
  // Loading and downloading are refused before their first event, so no page is left waiting for
  // an outcome.
  EXPECT_TRUE(world.sink().all().empty());
  EXPECT_TRUE(world.opener->opened().empty());
  // Last, the engine is created in the configured folder (never the user's own).
  world.configure();
  EXPECT_EQ(world.call("parakeet_init"), "null");
  auto engine = current_parakeet_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->models_dir, world.models_dir());
  EXPECT_TRUE(fs::is_directory(world.models_dir()));
  EXPECT_EQ(world.call("parakeet_init"), "null");
  // A second initialization is answered as a success and keeps the engine that is already there.
  EXPECT_EQ(current_parakeet_engine(), engine);
}

TEST(SpeechCommandsWithoutEngine, ModelsFolderIsCreatedAndShownOnceConfigured) {
  SpeechCommands world;
  world.configure();
  // Configuring does not create the engine's folder; the command below has to.
  ASSERT_FALSE(fs::exists(world.models_dir()));
  EXPECT_EQ(world.call("open_parakeet_models_folder"), "null");
  EXPECT_TRUE(fs::is_directory(world.models_dir()));
  EXPECT_EQ(world.opener->opened(), std::vector<fs::path>{world.models_dir()});
  // Showing the folder must not create an engine as a side effect.
  EXPECT_EQ(current_parakeet_engine(), nullptr);

  world.opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(world.call("open_parakeet_models_folder"), "error: Failed to open folder: No such file or directory (os error 2)");

  // A file where the folder should be cannot become a folder.
  world.opener->fail_with(std::nullopt);
  fs::remove_all(world.models_dir());
  velmora::testing::write_file(world.root() / "data" / "models" / "blocker", "x");
  // The slot is cleared and filled by hand, because the normal set-up tries to create the folder
  // and would not leave a file configured. The engine's folder would then lie below a file, which
  // the system refuses as not a directory.
  reset_configured_models_dir_for_tests();
  lock_models_dir()->emplace(world.root() / "data" / "models" / "blocker");
  EXPECT_EQ(world.call("open_parakeet_models_folder"), "error: Failed to create directory: Not a directory");
}

// One model folder state; both listings' verdicts for the v3 model.
struct FolderState {
  const char* name;
  // Runs on a new world and engine, before either listing is asked for.
  std::function<void(SpeechCommands&, ParakeetEngine&)> arrange;
  std::function<ParakeetModelStatus()> quick;
  std::function<ParakeetModelStatus()> full;
  // The quick listing after the full one (none: not asked).
  std::optional<ParakeetModelStatus> quick_after_full;
};

fs::path v3_file(SpeechCommands& w, const char* name) { return w.model_dir(kV3) / name; }

// Flips one bit of the last byte and writes the file back, so that its size stays right while its
// digest does not. The file must not be empty, since back() needs a last byte.
void alter_same_length(const fs::path& file) {
  std::string bytes = read_bytes(file);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x20);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SpeechModelListings, QuickAndFullVerdictsPerFolderState) {
  const std::uint64_t total = [] {
    SpeechCommands w;  // the stand-in manifest is needed for the sizes
    return manifest_total(kV3);
  }();
  const std::vector<FolderState> states = {
      {"fingerprinted",
       [](SpeechCommands& w, ParakeetEngine& e) {
         install_good_model(w.model_dir(kV3));
         // The discovery hashes the files and records their fingerprints, which lets the quick
         // listing answer available.
         ASSERT_TRUE(discover_parakeet_models(e).has_value());
       },
       [] { return ParakeetModelStatus::available(); }, [] { return ParakeetModelStatus::available(); }, std::nullopt},
      {"touched_after_fingerprinting",
       [](SpeechCommands& w, ParakeetEngine& e) {
         install_good_model(w.model_dir(kV3));
         ASSERT_TRUE(discover_parakeet_models(e).has_value());
         auto file = v3_file(w, "nemo128.onnx");
         // The content is unchanged, but a time five seconds later no longer fits the fingerprint.
         // The quick listing can only say verifying; the full one hashes again and renews the
         // fingerprint, so the next quick listing says available.
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
       },
       [] { return ParakeetModelStatus::verifying(); }, [] { return ParakeetModelStatus::available(); },
       ParakeetModelStatus::available()},
      {"right_sizes_altered_content_no_fingerprints",
       [](SpeechCommands& w, ParakeetEngine&) {
         install_good_model(w.model_dir(kV3));
         // The sizes fit and no fingerprint exists, so the quick listing cannot decide. Hashing
         // finds the change, and the corrupted status then carries two equal sizes: the fault is
         // in the content, not in the length.
         alter_same_length(v3_file(w, "vocab.txt"));
       },
       [] { return ParakeetModelStatus::verifying(); },
       [total] { return ParakeetModelStatus::corrupted(total, total); }, std::nullopt},
      {"file_of_wrong_size",
       [](SpeechCommands& w, ParakeetEngine&) {
         install_good_model(w.model_dir(kV3));
         // The five letters make the model five bytes too long, which both listings see from the
         // sizes alone.
         std::ofstream(v3_file(w, "vocab.txt"), std::ios::binary | std::ios::app) << "extra";
       },
       [total] { return ParakeetModelStatus::corrupted(total + 5, total); },
       [total] { return ParakeetModelStatus::corrupted(total + 5, total); }, std::nullopt},
      {"a_model_file_is_a_folder",
       [](SpeechCommands& w, ParakeetEngine&) {
         install_good_model(w.model_dir(kV3));
         fs::remove(v3_file(w, "vocab.txt"));
         // A folder in a file's place counts as no bytes, so the size found is the total less that
         // of vocab.txt. The expectation takes that size from the good model, because the copy
         // here is gone.
         fs::create_directories(v3_file(w, "vocab.txt"));
       },
       [&] { return ParakeetModelStatus::corrupted(total - fs::file_size(kGoodModel / "vocab.txt"), total); },
       [&] { return ParakeetModelStatus::corrupted(total - fs::file_size(kGoodModel / "vocab.txt"), total); },
       std::nullopt},
      {"no_folder", [](SpeechCommands&, ParakeetEngine&) {}, [] { return ParakeetModelStatus::missing(); },
       [] { return ParakeetModelStatus::missing(); }, std::nullopt},
      {"downloading_with_a_published_status",
       [](SpeechCommands&, ParakeetEngine& e) {
         // The discovery has to fill model_infos first, or at() below would throw.
         ASSERT_TRUE(discover_parakeet_models(e).has_value());
         e.model_infos.lock()->at(kV3).status = ParakeetModelStatus::failed("disk \"full\"");
         // While a download is active both listings keep the status already published instead of
         // judging the folder, which does not even exist here.
         e.active_downloads.lock()->insert(kV3);
       },
       [] { return ParakeetModelStatus::failed("disk \"full\""); },
       [] { return ParakeetModelStatus::failed("disk \"full\""); }, std::nullopt},
      {"downloading_without_a_published_status",
       [](SpeechCommands& w, ParakeetEngine& e) {
         install_good_model(w.model_dir(kV3));
         // All files are present and good, yet the active download wins. With no status published
         // before it, the listings fall back to downloading at 0.
         e.active_downloads.lock()->insert(kV3);
       },
       [] { return ParakeetModelStatus::downloading(0); }, [] { return ParakeetModelStatus::downloading(0); },
       std::nullopt},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    // A new world for each state keeps fingerprints, statuses and active downloads from leaking
    // into the next one.
    SpeechCommands world;
    auto engine = world.init();
    ASSERT_NE(engine, nullptr);
    state.arrange(world, *engine);
    // The quick listing has to come first: the full one may record fingerprints, and that would
    // change the quick verdict.
    auto quick = world.call_json("parakeet_get_models_quick");
    ASSERT_EQ(quick.size(), 2u);
    EXPECT_EQ(status_of(quick, 0), json_of(state.quick()));
    // No state installs the v2 model, so it stays missing whatever happens to v3.
    EXPECT_EQ(status_of(quick, 1), json_of(ParakeetModelStatus::missing()));
    // The quick listing also publishes its verdict in the engine, not just in its reply.
    EXPECT_EQ(engine->model_infos.get().at(kV3).status, state.quick());
    auto full = world.call_json("parakeet_get_available_models");
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(status_of(full, 0), json_of(state.full()));
    if (state.quick_after_full) {
      EXPECT_EQ(status_of(world.call_json("parakeet_get_models_quick"), 0), json_of(*state.quick_after_full));
    }
  }
}

TEST(SpeechModelListings, EntryAsThePagesReadIt) {
  SpeechCommands world;
  world.init();
  install_good_model(world.model_dir(kV3));
  std::ofstream(world.model_dir(kV3) / "vocab.txt", std::ios::binary | std::ios::app) << "extra";
  const std::uint64_t total = manifest_total(kV3);
  auto quick = world.call_json("parakeet_get_models_quick");
  // Rounds up to whole MiB: 1 byte gives 1, exactly 1048576 bytes give 1, and one byte more gives
  // 2.
  const std::uint64_t mb = (total + 1024 * 1024 - 1) / (1024 * 1024);
  // Compared as text, so the order of the keys counts as well. The x in the raw string marks is
  // needed because the speed text contains a closing bracket followed by a quote, which would end
  // a plain raw string. Doubled braces stand for single ones in the format.
  EXPECT_EQ(core::dump_json(quick[0]),
            fmt::format(R"x({{"name":"parakeet-tdt-0.6b-v3-int8","path":{},"size_mb":{},"quantization":"Int8",)x"
                        R"x("speed":"Ultra Fast (v3)","status":{{"Corrupted":{{"file_size":{},"expected_min_size":{}}}}},)x"
                        R"x("description":"Latest Parakeet TDT model with int8 quantization"}})x",
                        core::dump_json(core::Json(world.model_dir(kV3).string())), mb, total + 5, total));
  EXPECT_EQ(quick[1]["name"], kV2);
  EXPECT_EQ(world.call("parakeet_get_models_directory"), core::dump_json(core::Json(world.models_dir().string())));
}

class LoadedModels : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = world_.init();
    ASSERT_NE(engine_, nullptr);
    install_good_model(world_.model_dir(kV3));
    install_broken_encoder_model(world_.model_dir(kV2));
  }
  SpeechCommands world_;
  std::shared_ptr<ParakeetEngine> engine_;
};

TEST_F(LoadedModels, ValidateLoadsTheFirstAvailableAndThenKeepsIt) {
  EXPECT_EQ(world_.call("parakeet_is_model_loaded"), "false");
  EXPECT_EQ(world_.call("parakeet_get_current_model"), "null");
  // No listing ran before this call, so it has to find the available models by itself.
  EXPECT_EQ(world_.call("parakeet_validate_model_ready"), "\"" + std::string(kV3) + "\"");
  EXPECT_EQ(world_.call("parakeet_is_model_loaded"), "true");
  EXPECT_EQ(world_.call("parakeet_get_current_model"), "\"" + std::string(kV3) + "\"");
  // Once loaded nothing is looked at again: not even a folder that went away.
  fs::remove_all(world_.model_dir(kV3));
  EXPECT_EQ(world_.call("parakeet_validate_model_ready"), "\"" + std::string(kV3) + "\"");
  // Loading by way of validation sends none of the events that the load command sends.
  EXPECT_TRUE(world_.sink().all().empty());
}

TEST_F(LoadedModels, ValidateWithoutAnyAvailableModel) {
  fs::remove_all(world_.model_dir(kV3));
  fs::remove_all(world_.model_dir(kV2));
  EXPECT_EQ(world_.call("parakeet_validate_model_ready"),
            "error: No Parakeet models are available. Please download a model to enable fast transcription.");
  // Only the unloadable model is there: its load failure names it.
  install_broken_encoder_model(world_.model_dir(kV2));
  // The model is named twice because two layers each put the same words in front of the cause.
  EXPECT_EQ(world_.call("parakeet_validate_model_ready"),
            "error: Failed to load Parakeet model parakeet-tdt-0.6b-v2-int8: Failed to load Parakeet model "
            "parakeet-tdt-0.6b-v2-int8: ORT error");
}

TEST_F(LoadedModels, LoadReportsStartAndOutcome) {
  // Publishes the verdicts of both models before the load is asked for.
  ASSERT_EQ(world_.call_json("parakeet_get_available_models").size(), 2u);
  EXPECT_EQ(world_.call("parakeet_load_model", model_arg(kV3)), "null");
  EXPECT_EQ(world_.sink().all(), (std::vector<std::pair<std::string, core::Json>>{
                                     {"parakeet-model-loading-started", {{"modelName", kV3}}},
                                     {"parakeet-model-loading-completed", {{"modelName", kV3}}}}));
  // A real transcription shows that the model is usable, not just recorded as loaded.
  EXPECT_EQ(world_.call("parakeet_transcribe_audio", {{"audioData", audio(hello_world_again_frames())}}),
            "\"hello world, again\"");

  world_.sink().clear();
  fs::remove_all(world_.model_dir(kV2));
  // Listing again replaces the earlier verdict for v2, so the load below fails because the model
  // is missing and not because of its encoder.
  ASSERT_EQ(world_.call_json("parakeet_get_models_quick")[1]["status"], "Missing");
  const std::string answer = world_.call("parakeet_load_model", model_arg(kV2));
  const std::string error = "Failed to load Parakeet model: Parakeet model parakeet-tdt-0.6b-v2-int8 is not downloaded";
  EXPECT_EQ(answer, "error: " + error);
  auto events = world_.sink().all();
  // A load that fails at once still sends its started event, so each start is followed by an
  // outcome.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "parakeet-model-loading-started");
  EXPECT_EQ(events[1].first, "parakeet-model-loading-failed");
  EXPECT_EQ(core::dump_json(events[1].second),
            core::dump_json(core::Json{{"error", error}, {"modelName", kV2}}));
  // The v3 model stays loaded.
  EXPECT_EQ(world_.call("parakeet_get_current_model"), "\"" + std::string(kV3) + "\"");
}

// A load asked for while another model is loaded and held (by a live recording, a batch
// job) is refused with the text a batch job's load gets, and the held model stays; the
// held model itself, and any model once nobody holds one, loads as before.
TEST(SpeechModelLoad, RefusedWhileAnotherModelIsHeld) {
  SpeechCommands world;
  use_two_good_models_manifest();
  auto engine = world.init();
  install_good_model(world.model_dir(kV3));
  install_good_model(world.model_dir(kV2));
  ASSERT_EQ(world.call_json("parakeet_get_available_models").size(), 2u);
  for (const std::string user : {"the live transcription of the recording", "an audio import"}) {
    SCOPED_TRACE(user);
    // The first pass ends with v3 loaded, so v2 is loaded again before the second one holds it.
    ASSERT_EQ(world.call("parakeet_load_model", model_arg(kV2)), "null");
    world.sink().clear();
    {
      // The hold lasts until the end of this block, and its user text appears word for word in the
      // refusal.
      ParakeetEngineUse held = hold_parakeet_engine(engine, user, kV2);
      const std::string error = "Failed to load Parakeet model: Parakeet model 'parakeet-tdt-0.6b-v2-int8' is in use by " +
                                user + "; wait until it has finished or choose that model";
      EXPECT_EQ(world.call("parakeet_load_model", model_arg(kV3)), "error: " + error);
      EXPECT_EQ(world.sink().all(), (std::vector<std::pair<std::string, core::Json>>{
                                        {"parakeet-model-loading-started", {{"modelName", kV3}}},
                                        {"parakeet-model-loading-failed", {{"error", error}, {"modelName", kV3}}}}));
      // The refusal must come before the held model is unloaded, or its user would lose it midway.
      EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV2));
      // Asking for the model that is already held takes nothing from its user, so it is allowed.
      EXPECT_EQ(world.call("parakeet_load_model", model_arg(kV2)), "null");
    }
    // The hold ended with the block, so the load that was just refused now succeeds and replaces
    // v2.
    EXPECT_EQ(world.call("parakeet_load_model", model_arg(kV3)), "null");
    EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));
  }
}

TEST_F(LoadedModels, EventThatCannotBeSentChangesNoOutcome) {
  ASSERT_EQ(world_.call_json("parakeet_get_available_models").size(), 2u);
  // Set after the listing, so that from here on sending an event fails while the load itself can
  // succeed.
  world_.sink().failure = "window gone";
  commands::test::LogCapture logs;
  EXPECT_EQ(world_.call("parakeet_load_model", model_arg(kV3)), "null");
  // Each failed event leaves one log line with its name and the cause, which is the only trace of
  // it.
  EXPECT_EQ(logs.lines_containing("Failed to emit parakeet-model-loading-started event: window gone").size(), 1u);
  EXPECT_EQ(logs.lines_containing("Failed to emit parakeet-model-loading-completed event: window gone").size(), 1u);
}

TEST_F(LoadedModels, TranscriptionNeedsALoadedModel) {
  // Both models are installed, but transcription does not load one by itself.
  EXPECT_EQ(world_.call("parakeet_transcribe_audio", {{"audioData", {0.5, 0.25}}}),
            "error: Parakeet transcription failed: No Parakeet model loaded. Please load a model first.");
  // The argument's type is checked before the engine is asked, so this error appears although no
  // model is loaded either.
  EXPECT_EQ(world_.call("parakeet_transcribe_audio", {{"audioData", "loud"}}),
            "error: invalid args `audioData` for command `parakeet_transcribe_audio`: invalid type: string \"loud\", "
            "expected a sequence");
}

}  // namespace
}  // namespace velmora::parakeet_engine
