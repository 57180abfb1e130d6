// The pre-flight check of a live recording: which model it keeps or loads, from the
// stored transcription settings (a real database) and the models on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "audio/log_capture.h"
#include "audio/transcription/engine.h"
#include "core/json.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/download_commands.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_commands.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/standin_support.h"
#include "support/gate.h"

namespace velmora::audio::transcription {
namespace {

namespace pe = parakeet_engine;
using pe::testing::kV2;
using pe::testing::kV3;
// Captured log records are matched by level, target and a part of the line, so a count under this
// target leaves out what other modules log during the same validation.
constexpr const char* kLiveValidationTestTarget = "app_lib::audio::transcription::engine";

// Members are destroyed in reverse order: app_ with its database state goes before dir_, the
// folder the database was opened in, and slots_ goes last.
class EngineValidation : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs against a
  // half-built database. TearDown still runs and puts the built-in manifest back, because the
  // replacement would otherwise reach later tests in the same process.
  void SetUp() override {
    pe::testing::use_standin_manifest();
    pe::set_up_configured_models_dir(dir_.path() / "data");
    models_ = dir_.path() / "data" / "models" / "parakeet";
    app_ = database::testing::make_app(dir_.path());
    auto pool = database::testing::open_test_database(dir_.path());
    // Removes any row the new database comes with, so that a case with nothing stored really reads
    // an empty table.
    ASSERT_TRUE(pool.execute("DELETE FROM transcript_settings").has_value());
    database::manage_app_state(*app_, database::DatabaseManager(pool));
  }
  void TearDown() override { pe::testing::restore_builtin_manifest(); }
  // Returns void because ASSERT_TRUE needs it. A failed save ends only this helper, and the
  // calling test goes on with the failure recorded.
  void store(const char* provider, const char* model) {
    auto state = app_->state.get<database::AppState>();
    ASSERT_TRUE(database::SettingsRepository::save_transcript_config(state->pool(), provider, model).has_value());
  }
  // Dereferences the process engine without a check, so a test may call it only after the engine
  // has been created. The test in which creation fails compares the pointer with null instead.
  std::optional<std::string> loaded() { return pe::current_parakeet_engine()->loaded_model_id.get(); }

  pe::testing::ProcessSlots slots_;
  velmora::testing::TempDir dir_;
  pe::testing::fs::path models_;
  std::shared_ptr<core::AppHandle> app_;
};

// One row of the table. A row with an empty error must name a loaded model, since the test
// dereferences it to build the expected success record.
struct ChoiceCase {
  const char* name;
  std::optional<std::pair<const char*, const char*>> stored;  // provider, model; none: no row
  bool v3_installed;
  bool v2_installed;  // the v2 stand-in has an encoder that does not load
  std::optional<std::string> loaded;  // the model loaded afterwards
  // Compared as a prefix of the returned error, so a row can leave out the loader's own text at
  // the end.
  std::string error;                  // empty: success
  const char* log_level;
  const char* log_line;               // a line that shows the path taken
};
// GoogleTest finds this overload by argument-dependent lookup and shows a failing row by its name
// instead of dumping its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ModelChoice : public EngineValidation, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ModelChoice, LoadsTheExpectedModel) {
  const auto& c = GetParam();
  if (c.stored) store(c.stored->first, c.stored->second);
  if (c.v3_installed) pe::testing::install_good_model(models_ / kV3);
  if (c.v2_installed) pe::testing::install_broken_encoder_model(models_ / kV2);
  // The capture starts after the settings and models are in place, so its counts cover the
  // validation alone.
  velmora::testing::LogCapture capture;
  auto result = validate_transcription_engine(*app_);
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
  }
  EXPECT_EQ(loaded(), c.loaded);
  // Flushed before the counts are read, so that no record still pending is missed.
  log::flush();
  // The same model can be reached by several paths, for instance as the configured one or as a
  // fallback. The result alone would not tell them apart; this record does.
  EXPECT_EQ(capture.count(c.log_level, kLiveValidationTestTarget, c.log_line), 1u) << c.log_line;
  if (c.error.empty()) {
    EXPECT_EQ(capture.count("INFO", kLiveValidationTestTarget, "✅ Parakeet model validation successful: " + *c.loaded + " is ready"), 1u);
  } else {
    EXPECT_EQ(capture.count("WARN", kLiveValidationTestTarget, "❌ Parakeet model validation failed: " + c.error), 1u);
  }
}

// In configured_model_present_is_chosen both models are installed and v2 cannot load: the failure
// naming v2 proves that the stored choice was followed, with no silent switch to v3. In
// empty_model_name_auto_selects the same two folders end with v3. The provider "Groq" is accepted
// when saved but refused when read, unlike "groq", which is how that row reaches the unreadable
// path. The row names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelChoice,
    ::testing::Values(
        ChoiceCase{"nothing_stored_loads_the_default", std::nullopt, true, false, kV3, "", "INFO",
                   "Loading user's configured Parakeet model: parakeet-tdt-0.6b-v3-int8"},
        ChoiceCase{"empty_model_name_auto_selects", std::pair{"parakeet", ""}, true, true, kV3, "", "INFO",
                   "API config uses non-Parakeet provider (parakeet) or empty model, will auto-select"},
        ChoiceCase{"cloud_provider_auto_selects", std::pair{"groq", "whisper-large-v3"}, true, false, kV3, "", "INFO",
                   "No configured model, loading first available int8 Parakeet model"},
        ChoiceCase{"configured_model_missing_falls_back", std::pair{"parakeet", kV2}, true, false, kV3, "", "WARN",
                   "Configured Parakeet model 'parakeet-tdt-0.6b-v2-int8' not found, falling back to first "
                   "available int8 model"},
        ChoiceCase{"configured_model_present_is_chosen", std::pair{"parakeet", kV2}, true, true, std::nullopt,
                   "Failed to load Parakeet model parakeet-tdt-0.6b-v2-int8: ", "INFO",
                   "Loading user's configured Parakeet model: parakeet-tdt-0.6b-v2-int8"},
        ChoiceCase{"unreadable_config_auto_selects", std::pair{"Groq", "x"}, true, false, kV3, "", "WARN",
                   "Failed to get transcript config from API: encountered unexpected or invalid data: Invalid "
                   "transcript provider, will auto-select Parakeet model"},
        ChoiceCase{"no_model_downloaded", std::nullopt, false, false, std::nullopt,
                   "No Parakeet models are available. Please download a model to enable fast transcription.",
                   "INFO", "Using user's configured Parakeet model: parakeet-tdt-0.6b-v3-int8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored model differs from the loaded one and is not installed, so a validation that
// consulted the settings would leave other records behind.
TEST_F(EngineValidation, AModelAlreadyLoadedIsKeptWithoutReadingTheSettings) {
  pe::testing::install_good_model(models_ / kV3);
  ASSERT_TRUE(pe::init_parakeet_engine().has_value());
  auto engine = pe::current_parakeet_engine();
  ASSERT_TRUE(pe::discover_parakeet_models(*engine).has_value());
  ASSERT_TRUE(pe::load_parakeet_model(*engine, kV3).has_value());
  store("parakeet", kV2);
  velmora::testing::LogCapture capture;
  ASSERT_TRUE(validate_transcription_engine(*app_).has_value());
  EXPECT_EQ(loaded(), std::optional<std::string>(kV3));
  log::flush();
  EXPECT_EQ(capture.count("INFO", kLiveValidationTestTarget, "Parakeet model already loaded: parakeet-tdt-0.6b-v3-int8"), 1u);
  // The command that reads the settings logs this line when called; a count of zero shows that it
  // was not reached.
  EXPECT_EQ(capture.count("INFO", "app_lib::api::api", "api_get_transcript_config called (native)"), 0u);
}

TEST_F(EngineValidation, WithoutADatabaseTheModelIsChosenAutomatically) {
  pe::testing::install_good_model(models_ / kV3);
  // This handle has no AppState managed on it, so there is no pool to read the settings from. The
  // validation must still succeed, with the one installed model.
  core::AppHandle bare;
  velmora::testing::LogCapture capture;
  ASSERT_TRUE(validate_transcription_engine(bare).has_value());
  EXPECT_EQ(loaded(), std::optional<std::string>(kV3));
}

TEST_F(EngineValidation, ADiscoveryFailureIsReportedAndNothingIsLoaded) {
  pe::testing::install_good_model(models_ / kV3);
  auto manifest = core::parse_json(pe::testing::read_bytes(pe::testing::kStandins / "manifest.json"));
  // Dropping the fourth file of the first model leaves JSON that parses but an entry that is
  // refused. Discovery therefore fails although a good model lies on disk.
  ASSERT_TRUE(manifest.has_value());
  (*manifest)["models"][0]["files"].erase(3);
  models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest), pe::testing::kStandinHost);
  velmora::testing::LogCapture capture;
  auto result = validate_transcription_engine(*app_);
  const std::string error =
      "Failed to discover Parakeet models: Model integrity verification failed: invalid Parakeet manifest entry";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error);
  // Reading this also shows that the engine was created before discovery failed, as loaded() needs
  // one.
  EXPECT_EQ(loaded(), std::nullopt);
  log::flush();
  EXPECT_EQ(capture.count("WARN", kLiveValidationTestTarget, "❌ Parakeet model validation failed: " + error), 1u);
}

// Whether the validation keeps the loaded model or loads one, it answers with the live
// transcription's hold on that model: until the hold goes, no other user's end unloads it.
TEST_F(EngineValidation, TheReadyModelIsHeldForTheLiveTranscription) {
  pe::testing::install_good_model(models_ / kV3);
  // The first pass ends by unloading the model, so the second starts without one and the
  // validation has to load it itself.
  for (bool loaded_before : {true, false}) {
    SCOPED_TRACE(loaded_before ? "already loaded" : "loaded by the validation");
    ASSERT_TRUE(pe::init_parakeet_engine().has_value());
    auto engine = pe::current_parakeet_engine();
    if (loaded_before) {
      ASSERT_TRUE(pe::discover_parakeet_models(*engine).has_value());
      ASSERT_TRUE(pe::load_parakeet_model(*engine, kV3).has_value());
    }
    {
      // The hold lives in this inner block. Leaving the block destroys it, which is what the
      // checks after it depend on.
      auto held = validate_transcription_engine(*app_);
      ASSERT_TRUE(held.has_value()) << held.error();
      EXPECT_TRUE(held->held());
      EXPECT_EQ(held->model_id(), kV3);
      EXPECT_EQ(pe::parakeet_engine_users(*engine, kV3), std::optional<std::string>(kLiveTranscriptionUser));
      // While the hold exists the request comes back as an error, not as a false value, and the
      // model stays loaded.
      auto unloaded = pe::unload_parakeet_model_unless_used(*engine);
      ASSERT_FALSE(unloaded.has_value());
      EXPECT_EQ(loaded(), std::optional<std::string>(kV3));
    }
    EXPECT_EQ(pe::parakeet_engine_users(*engine), std::nullopt);
    // The same call as inside the block now succeeds, so the hold was the only thing that
    // prevented it.
    auto unloaded = pe::unload_parakeet_model_unless_used(*engine);
    ASSERT_TRUE(unloaded.has_value());
    EXPECT_TRUE(*unloaded);
  }
}

// The sidebar's check (after a download) finds no model loaded and goes looking while a
// live start loads and holds its configured model: the check then answers with that
// model and loads nothing over it, so the recording keeps its model and deleting the
// other one leaves it loaded.
TEST_F(EngineValidation, TheSidebarsCheckKeepsTheModelALiveStartLoadedMeanwhile) {
  pe::testing::use_two_good_models_manifest();
  pe::testing::install_good_model(models_ / kV3);  // the check's choice: the first Int8 model
  pe::testing::install_good_model(models_ / kV2);
  store("parakeet", kV2);
  ASSERT_TRUE(pe::init_parakeet_engine().has_value());
  auto engine = pe::current_parakeet_engine();
  velmora::testing::Gate discovered;
  std::atomic<int> discoveries{0};
  // The post-increment yields 0 for the first discovery alone. The live start's discovery sees 1
  // and runs past the gate; if it waited there too, this thread would block before it could open
  // the gate.
  engine->after_discovery = [&] {
    if (discoveries++ == 0) discovered.pass();  // the check's own, not the live start's
  };
  std::expected<std::string, std::string> ready;
  std::jthread check([&] { ready = pe::parakeet_validate_model_ready(); });
  // Declared after the thread and so destroyed before it: when an assertion leaves the test early,
  // the gate opens first and the jthread's joining destructor can finish.
  velmora::testing::OpenAtExit opener(discovered);
  // The live start may begin only when the check stands at the gate. Otherwise the live start's
  // discovery could be the first and be the one held.
  ASSERT_TRUE(discovered.wait_arrival());

  auto live = validate_transcription_engine(*app_);
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_EQ(live->model_id(), kV2);
  discovered.open();
  // The other thread writes `ready`, so it must be joined before the result is read.
  check.join();

  ASSERT_TRUE(ready.has_value()) << ready.error();
  // Left to its own choice the check would have answered v3, so v2 here shows that it looked again
  // at what is loaded after its discovery.
  EXPECT_EQ(*ready, kV2);
  EXPECT_EQ(loaded(), std::optional<std::string>(kV2));
  EXPECT_EQ(pe::parakeet_engine_users(*engine, kV2), std::optional<std::string>(kLiveTranscriptionUser));
  auto deleted = pe::parakeet_delete_corrupted_model(kV3);
  EXPECT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(loaded(), std::optional<std::string>(kV2));
}

// Only the leading part of the error is compared; what follows comes from the failed folder
// creation.
TEST_F(EngineValidation, AnEngineThatCannotBeCreatedIsReported) {
  // The models folder's parent is a file: the engine cannot make its folder.
  pe::reset_configured_models_dir_for_tests();
  // The temporary stream closes at the end of the statement, so the file exists before the
  // validation runs.
  std::ofstream(dir_.path() / "blocker") << "x";
  *pe::lock_models_dir() = dir_.path() / "blocker";
  auto result = validate_transcription_engine(*app_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Failed to initialize Parakeet speech recognition: Failed to initialize Parakeet engine: ", 0),
            0u)
      << result.error();
  EXPECT_EQ(pe::current_parakeet_engine(), nullptr);
}

}  // namespace
}  // namespace velmora::audio::transcription
