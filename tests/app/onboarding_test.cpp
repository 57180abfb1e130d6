// The onboarding status and its five commands on a real store file (and a real SQLite
// database for `complete_onboarding`), called through a full command entry as a host
// calls them; then through velmora-testhost.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/app_origin.h"
#include "app/onboarding/onboarding_commands.h"
#include "app/onboarding/onboarding_store.h"
#include "audio/log_capture.h"
#include "commands/command_harness.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/repositories/settings_repository.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Drives the onboarding commands through a command entry and checks their answers, the JSON left
// in the store file, the database rows and the log records. The fixture shares one application
// handle and one fake clock between the test and the entry, so a change to the clock, the paths or
// the managed database is seen by the next command. The database stays closed until a test opens
// it, which lets the refusal without one be tested too. Log records are flushed before they are
// counted. The last test repeats the main path through the test host.
constexpr const char* kOnboardingTestTarget = "app_lib::onboarding";

// 2025-06-01T12:34:56 UTC.
system_clock::time_point june_first() { return system_clock::time_point{1748781296s}; }

class Onboarding : public ::testing::Test {
 protected:
  // The handle gets its paths and clock before any command can run, because the store is found
  // through the paths and save times come from the clock. No database is managed here; a test that
  // needs one calls open_database.
  void SetUp() override {
    app_ = std::make_shared<core::AppHandle>();
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    app_->clock = clock_;
    clock_->set(june_first());
    auto table = std::make_shared<commands::CommandTable>();
    register_onboarding_commands(*table);
    entry_ = std::make_unique<commands::CommandEntry>(std::move(table), app_, core::desktop_origin());
  }
  void TearDown() override {
    // The pool is empty in tests that never opened the database.
    if (pool_) pool_->close();
  }

  std::filesystem::path store_file() const { return dir_.path() / "data" / kOnboardingStoreFile; }
  // Writes the store file before the first open of this test's store.
  void write_store(const std::string& text) {
    // An output stream does not create missing folders; without this the write would fail silently
    // and the test would run on an empty store.
    std::filesystem::create_directories(dir_.path() / "data");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the next command reads it.
    std::ofstream(store_file(), std::ios::binary) << text;
  }
  // Reads the file itself and not the store's values in memory, so a test sees what was really
  // persisted.
  core::Json stored() {
    std::ifstream in(store_file(), std::ios::binary);
    return core::Json::parse(in);
  }
  // May run after SetUp has built the entry: both hold the same handle, so the database managed
  // here is found by later commands.
  void open_database() {
    pool_ = database::testing::open_test_database(dir_.path());
    database::manage_app_state(*app_, database::DatabaseManager(*pool_));
  }

  commands::Answer call(const std::string& name, core::Json args = core::Json::object()) {
    return commands::test::call_entry(*entry_, name, std::move(args));
  }
  // The check is not fatal: after a refusal the test goes on with the error's JSON as the return
  // value.
  core::Json ok(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json().dump();
    return answer.json();
  }
  // The counterpart of ok for calls that must be refused; it returns the error text for
  // comparison.
  std::string err(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.json().dump();
    return commands::test::error_of(answer);
  }

  // Declared first and so destroyed last, after the entry, the handle and the pool that work on
  // files inside it.
  velmora::testing::TempDir dir_;
  // The handle holds this same clock, so set and advance here change the time that the commands
  // save.
  std::shared_ptr<core::FakeClock> clock_ = std::make_shared<core::FakeClock>();
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
  std::optional<database::SqlitePool> pool_;
};

// The time has no fraction because the clock stands on a whole second.
const std::string kDefaultsAtJuneFirst =
    R"({"version":"1.0","completed":false,"current_step":1,"model_status":{"parakeet":"not_downloaded",)"
    R"("summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"})";

// The command tells "nothing stored" apart by answering null, while load_onboarding_status fills
// in the defaults.
TEST_F(Onboarding, AnEmptyStoreAnswersNullWhileReadersSeeTheDefaults) {
  velmora::testing::LogCapture capture;
  EXPECT_TRUE(ok("get_onboarding_status").is_null());
  EXPECT_EQ(core::Json(load_onboarding_status(*app_)).dump(), kDefaultsAtJuneFirst);
  log::flush();
  // One record comes from the command and one from the direct load.
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "No stored onboarding status found, using defaults"), 2u);
  // Reading never writes: no file appears.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
}

// Null is kept for a missing status. One that is present but does not parse gives the full
// defaults, and nothing of it is kept: the completed flag and the step of a broken record are lost
// together.
TEST_F(Onboarding, AStoredValueThatDoesNotReadGivesTheDefaultsNotNull) {
  struct Case {
    const char* name;
    const char* status;
    const char* warning;
  };
  // The step must be an integer from 0 to 255, so 300 and -1 are out of range, and 2.0 is refused
  // for being a floating point number although its value is whole.
  const Case cases[] = {
      {"step 300",
       R"({"version":"1.0","completed":true,"current_step":300,"model_status":{"parakeet":"downloaded","summary":"downloaded"},"last_updated":"x"})",
       "invalid value: integer `300`, expected u8"},
      {"negative step",
       R"({"version":"1.0","completed":true,"current_step":-1,"model_status":{"parakeet":"a","summary":"b"},"last_updated":"x"})",
       "invalid value: integer `-1`, expected u8"},
      {"fractional step",
       R"({"version":"1.0","completed":true,"current_step":2.0,"model_status":{"parakeet":"a","summary":"b"},"last_updated":"x"})",
       "invalid type: floating point `2.0`, expected u8"},
      {"no last_updated",
       R"({"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":"a","summary":"b"}})",
       "missing field `last_updated`"},
      {"completed as text",
       R"({"version":"1.0","completed":"true","current_step":4,"model_status":{"parakeet":"a","summary":"b"},"last_updated":"x"})",
       "invalid type: string \"true\", expected a boolean"},
      {"model status without summary",
       R"({"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":"a"},"last_updated":"x"})",
       "missing field `summary`"},
      {"model status as a list",
       R"({"version":"1.0","completed":true,"current_step":4,"model_status":[],"last_updated":"x"})",
       "expected struct OnboardingModelStatus"},
      {"status as text", R"("done")", "expected struct OnboardingStatus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    // A new folder for each case means a new store, so values loaded for the case before cannot
    // answer this one. The entry follows because it shares the handle.
    app_->paths = core::AppPaths::rooted_at(dir.path());
    std::ofstream(dir.path() / kOnboardingStoreFile) << R"({"status":)" << c.status << "}";
    // Made anew for each case, so that the counts of 1 below belong to this case alone.
    velmora::testing::LogCapture capture;
    EXPECT_EQ(ok("get_onboarding_status").dump(), kDefaultsAtJuneFirst);
    log::flush();
    // The three counts look for the start, the cause and the end of the warning, leaving the rest
    // of its wording open.
    EXPECT_EQ(capture.count("WARN", kOnboardingTestTarget, std::string("Failed to deserialize onboarding status: ")), 1u);
    EXPECT_EQ(capture.count("WARN", kOnboardingTestTarget, c.warning), 1u);
    EXPECT_EQ(capture.count("WARN", kOnboardingTestTarget, ", using defaults"), 1u);
  }
}

// A model state is kept as free text, here "downloading", and an older version text stays too.
// Unknown members inside the status, "note" and "size", are left out of the answer and so vanish
// at the next save, while the file's other keys are kept.
TEST_F(Onboarding, OtherModelTextsAreKeptAndAnExtraMemberIsDroppedAtTheNextSave) {
  write_store(R"({"other":1,"status":{"note":"x","version":"0.9","completed":false,"current_step":2,)"
              R"("model_status":{"parakeet":"downloading","summary":"not_downloaded","size":3},)"
              R"("last_updated":"2020-01-01T00:00:00+00:00"}})");
  velmora::testing::LogCapture capture;
  auto status = ok("get_onboarding_status");
  EXPECT_EQ(status.dump(),
            R"({"version":"0.9","completed":false,"current_step":2,"model_status":{"parakeet":"downloading",)"
            R"("summary":"not_downloaded"},"last_updated":"2020-01-01T00:00:00+00:00"})");
  log::flush();
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "Loaded onboarding status from store - Step: 2, Completed: false"), 1u);

  // 12:34:56 plus 1.5 seconds gives the 12:34:57.500 expected in the file.
  clock_->advance(1500ms);
  status["current_step"] = 3;
  EXPECT_TRUE(ok("save_onboarding_status_cmd", {{"status", status}}).is_null());
  // The old time is replaced by the save's; the other key of the file stays.
  EXPECT_EQ(stored().dump(),
            R"({"other":1,"status":{"version":"0.9","completed":false,"current_step":3,"model_status":)"
            R"({"parakeet":"downloading","summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:57.500+00:00"}})");
  log::flush();
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "Saving onboarding status: step=3, completed=false"), 1u);
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "Successfully persisted onboarding status to disk"), 1u);
}

TEST_F(Onboarding, TheSavedTimeHasNoneThreeSixOrNineFractionDigits) {
  struct Case {
    std::chrono::nanoseconds past_second;
    const char* text;
  };
  // The fraction takes the shortest of the four lengths that loses nothing: 123456us fits in six
  // digits, but 123456700ns needs seven and is therefore written with nine.
  const Case cases[] = {
      {0ns, "2025-06-01T12:34:56+00:00"},
      {500ms, "2025-06-01T12:34:56.500+00:00"},
      {123456us, "2025-06-01T12:34:56.123456+00:00"},
      {123456700ns, "2025-06-01T12:34:56.123456700+00:00"},
      {1ns, "2025-06-01T12:34:56.000000001+00:00"},
      {999999999ns, "2025-06-01T12:34:56.999999999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cast goes to the system clock's own tick. The last three cases need that tick to be a
    // nanosecond; a coarser one would cut off their final digits.
    clock_->set(june_first() + std::chrono::duration_cast<system_clock::duration>(c.past_second));
    ASSERT_TRUE(save_onboarding_status(*app_, OnboardingStatus{}).has_value());
    EXPECT_EQ(stored()["status"]["last_updated"], c.text);
    // The stored form reads back as it was written.
    EXPECT_EQ(load_onboarding_status(*app_).last_updated, c.text);
  }
}

// Skipping marks the onboarding as completed at step 4, whatever step was stored before, and saves
// the current time.
TEST_F(Onboarding, SkipOnAnEmptyStoreStoresTheCompletedDefaults) {
  EXPECT_TRUE(ok("onboarding_skip_models").is_null());
  EXPECT_EQ(stored().dump(),
            R"({"status":{"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":)"
            R"("not_downloaded","summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"}})");
  // The version stays as loaded; the models are set back to not downloaded.
  write_store(R"({"status":{"version":"0.5","completed":false,"current_step":2,"model_status":)"
              R"({"parakeet":"downloaded","summary":"downloaded"},"last_updated":"x"}})");
  // The store opened by the first skip still holds its values in memory, so the file rewritten
  // above would go unnoticed. Opening the same folder and name reaches that same store, and reload
  // makes it take the new text.
  ASSERT_TRUE(platform::store::open_store(dir_.path() / "data", kOnboardingStoreFile).value()->reload());
  ok("onboarding_skip_models");
  EXPECT_EQ(stored()["status"].dump(),
            R"({"version":"0.5","completed":true,"current_step":4,"model_status":{"parakeet":)"
            R"("not_downloaded","summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"})");
}

TEST_F(Onboarding, CompleteWritesBothSettingsThenTheStatus) {
  open_database();
  // Earlier settings show what completing replaces: provider and model change and the Ollama
  // endpoint is cleared, but the Whisper model large-v3 stays.
  ASSERT_TRUE(database::SettingsRepository::save_model_config(*pool_, "ollama", "llama3.2:latest", "large-v3",
                                                              std::string("http://localhost:11434")));
  velmora::testing::LogCapture capture;
  EXPECT_TRUE(ok("complete_onboarding", {{"model", "gemma3:1b"}}).is_null());
  // In SQL, joining text with NULL gives NULL, so without IFNULL a cleared endpoint would wipe out
  // the whole compared line.
  EXPECT_EQ(database::testing::scalar_text(
                *pool_, "SELECT provider || ' ' || model || ' ' || whisperModel || ' ' || IFNULL(ollamaEndpoint, 'NULL') "
                        "FROM settings WHERE id = '1'"),
            "builtin-ai gemma3:1b large-v3 NULL");
  EXPECT_EQ(database::testing::scalar_text(*pool_, "SELECT provider || ' ' || model FROM transcript_settings"),
            "parakeet parakeet-tdt-0.6b-v3-int8");
  // No speech engine runs here, so no Parakeet model counts as available.
  EXPECT_EQ(stored()["status"].dump(),
            R"({"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":"not_downloaded",)"
            R"("summary":"downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"})");
  log::flush();
  for (const char* text : {"Completing onboarding with builtin-ai model: gemma3:1b",
                           "Saved builtin-ai model config: model=gemma3:1b",
                           "Saved transcription model config: provider=parakeet, model=parakeet-tdt-0.6b-v3-int8",
                           "Onboarding completed successfully with model: gemma3:1b"}) {
    EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, text), 1u) << text;
  }
}

// The writes run in a fixed order, model settings, transcription settings, then the status file,
// with no rollback across them. A failure in the second leaves the first in place and the third
// undone.
TEST_F(Onboarding, CompleteStopsAtTheFirstFailedWriteAndKeepsEarlierOnes) {
  open_database();
  // Renaming this one table makes the second write fail while the first still succeeds.
  database::testing::exec_or_fail(*pool_, "ALTER TABLE transcript_settings RENAME TO transcript_settings_gone");
  velmora::testing::LogCapture capture;
  EXPECT_EQ(err("complete_onboarding", {{"model", "gemma3:1b"}}),
            "Failed to save transcription model config: error returned from database: (code: 1) no such table: "
            "transcript_settings");
  EXPECT_EQ(database::testing::scalar_text(*pool_, "SELECT provider FROM settings"), "builtin-ai");
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  log::flush();
  EXPECT_EQ(capture.count("ERROR", kOnboardingTestTarget, "Failed to save transcription model config: error returned"), 1u);

  // Now both tables are gone. The error names the builtin-ai settings, which shows that they are
  // written first.
  database::testing::exec_or_fail(*pool_, "DROP TABLE settings");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "starts
  // with". The tests below use the same form where the end of a message comes from the system or a
  // library.
  EXPECT_EQ(err("complete_onboarding", {{"model", "m"}}).rfind("Failed to save builtin-ai model config: ", 0), 0u);
}

// The fixture manages no database unless asked, so the entry refuses the call while gathering the
// command's arguments. The missing store file confirms that the command's body did not run.
TEST_F(Onboarding, CompleteWithoutTheDatabaseIsRefusedBeforeItRuns) {
  EXPECT_EQ(err("complete_onboarding", {{"model", "gemma3:1b"}}),
            "state not managed for field `state` on command `complete_onboarding`. You must call `.manage()` before "
            "using this command");
  EXPECT_FALSE(std::filesystem::exists(store_file()));
}

TEST_F(Onboarding, ResetRemovesTheStatusAndSucceedsOnAnEmptyStore) {
  velmora::testing::LogCapture capture;
  EXPECT_TRUE(ok("reset_onboarding_status_cmd").is_null());
  // Resetting an empty store still saves it, so a file holding an empty object appears.
  EXPECT_EQ(stored().dump(), "{}");
  ok("onboarding_skip_models");
  EXPECT_FALSE(ok("get_onboarding_status").is_null());
  ok("reset_onboarding_status_cmd");
  EXPECT_TRUE(ok("get_onboarding_status").is_null());
  EXPECT_EQ(stored().dump(), "{}");
  log::flush();
  // Two resets ran, one on the empty store and one after the skip, and both count as successful.
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "Resetting onboarding status"), 2u);
  EXPECT_EQ(capture.count("INFO", kOnboardingTestTarget, "Successfully reset onboarding status"), 2u);
}

// The two kinds of caller treat an unreadable store differently: a reader gets the defaults and a
// warning, whereas the commands report the error, so damaged content is not overwritten by a save,
// a skip or a reset.
TEST_F(Onboarding, AStoreThatCannotBeReadFailsTheCommandsButNotTheReaders) {
  write_store("{ not json");
  velmora::testing::LogCapture capture;
  EXPECT_FALSE(load_onboarding_status(*app_).completed);
  log::flush();
  EXPECT_EQ(capture.count("WARN", kOnboardingTestTarget, "Failed to access onboarding store: "), 1u);
  EXPECT_EQ(capture.count("WARN", kOnboardingTestTarget, ", using defaults"), 1u);

  EXPECT_EQ(err("get_onboarding_status").rfind("Failed to access store: ", 0), 0u);
  // The message grows from the inside out: the store error is wrapped by the save command's own
  // text. The skip command below passes the inner text on without such a prefix.
  EXPECT_EQ(err("save_onboarding_status_cmd", {{"status", core::Json(OnboardingStatus{})}})
                .rfind("Failed to save onboarding status: Failed to access onboarding store: ", 0),
            0u);
  EXPECT_EQ(err("onboarding_skip_models").rfind("Failed to access onboarding store: ", 0), 0u);
  EXPECT_EQ(err("reset_onboarding_status_cmd").rfind("Failed to reset onboarding status: Failed to access onboarding store: ", 0),
            0u);
  // The file is left as it was.
  std::ifstream in(store_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

// A change is made in memory before it is written to disk, and a failed write does not undo it.
// The caller gets an error, yet later reads in this process see the new value.
TEST_F(Onboarding, AFailedWriteKeepsTheValueForLaterReadsOfThisProcess) {
  EXPECT_TRUE(ok("get_onboarding_status").is_null());  // opens the store
  std::filesystem::remove_all(dir_.path() / "data");
  // A plain file in place of the folder makes every write below it fail, even for a user whom
  // permission bits would not stop.
  std::ofstream(dir_.path() / "data") << "a file where the data folder was";
  EXPECT_EQ(err("onboarding_skip_models").rfind("Failed to save onboarding store to disk: ", 0), 0u);
  // Answered from memory, since no store file can exist at this point.
  EXPECT_EQ(ok("get_onboarding_status")["completed"], true);
  EXPECT_EQ(err("reset_onboarding_status_cmd")
                .rfind("Failed to reset onboarding status: Failed to save onboarding store after reset: ", 0),
            0u);
}

TEST_F(Onboarding, TheStatusArgumentIsReadStrictlyBeforeTheCommandRuns) {
  struct Case {
    core::Json args;
    const char* error;
  };
  // An absent key, a null and an incomplete object give three different errors. In the last case
  // version and completed are present, so current_step is the first missing field and the one
  // named.
  const Case cases[] = {
      {core::Json::object(),
       "invalid args `status` for command `save_onboarding_status_cmd`: command save_onboarding_status_cmd missing "
       "required key status"},
      {{{"status", nullptr}},
       "invalid args `status` for command `save_onboarding_status_cmd`: invalid type: null, expected struct "
       "OnboardingStatus"},
      {{{"status", {{"version", "1.0"}, {"completed", true}}}},
       "invalid args `status` for command `save_onboarding_status_cmd`: missing field `current_step`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(err("save_onboarding_status_cmd", c.args), c.error);
  }
  // None of the refused calls reached the point of saving.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
}

TEST(OnboardingTesthost, TheCommandsAnswerThroughTheTestHost) {
  velmora::testing::TestHost host;
  // The host starts without a database, so this is refused with the same text as in the fixture
  // test; the other onboarding commands need only the store and work at once.
  auto complete = host.invoke("main", "complete_onboarding", {{"model", "gemma3:1b"}});
  EXPECT_EQ(complete.value("err", ""),
            "state not managed for field `state` on command `complete_onboarding`. You must call `.manage()` before "
            "using this command");
  EXPECT_TRUE(host.invoke("main", "get_onboarding_status")["ok"].is_null());
  EXPECT_TRUE(host.invoke("main", "onboarding_skip_models").contains("ok"));
  auto status = host.invoke("main", "get_onboarding_status")["ok"];
  EXPECT_EQ(status["completed"], true);
  EXPECT_EQ(status["current_step"], 4);
  EXPECT_TRUE(std::filesystem::exists(host.data_dir() / kOnboardingStoreFile));

  // Creating the database puts the missing state in place, and the call refused above now succeeds
  // in the same host.
  ASSERT_TRUE(host.invoke("main", "initialize_fresh_database").contains("ok"));
  EXPECT_TRUE(host.invoke("main", "complete_onboarding", {{"model", "gemma3:1b"}})["ok"].is_null());
  // Skipping had left the summary at "not_downloaded", so this value shows that
  // complete_onboarding saved a new status.
  EXPECT_EQ(host.invoke("main", "get_onboarding_status")["ok"]["model_status"]["summary"], "downloaded");
  // The small windows may not touch it.
  EXPECT_EQ(host.invoke("recorder-widget", "get_onboarding_status").value("err", ""),
            "This command is not available in this window");
}

}  // namespace
}  // namespace velmora::app
