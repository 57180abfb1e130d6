// The run events: a close of the main window becomes a hide while running in the
// background is on; the exit closes the database (a real SQLite file) and stops the
// built-in model helper. Then the exit event of velmora-testhost on SIGTERM.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_events.h"
#include "audio/recording/recording_manager.h"
#include "audio/recording/recording_manager_slot.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "platform/desktop/desktop_notifier.h"
#include "summary/summary_engine/sidecar_slot.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::app {
namespace {

using database::testing::LogCapture;

// The messages of the captured records that contain one of `texts`, in order.
std::vector<std::string> records_among(const std::vector<std::string>& texts) {
  // Flushed first so that records the logger still holds reach the capture before its lines are
  // read.
  log::flush();
  std::vector<std::string> out;
  for (const auto& line : LogCapture::get().lines()) {
    for (const auto& text : texts) {
      // The matched text is collected, not the whole line, so whatever a record carries around its
      // message plays no part in the comparison. The break limits a record to one entry, the first
      // match in the order of `texts`, even when it contains several of them.
      if (line.find(text) != std::string::npos) {
        out.push_back(text);
        break;
      }
    }
  }
  return out;
}

// Runs one close request per row. The label must equal "main" exactly, and only a stored false
// lets the close go through: a missing loader and a loader that fails both count as true.
TEST(RunEvents, OnlyACloseOfTheMainWindowBecomesAHideAndOnlyWhileRunningInTheBackground) {
  using Loader = std::function<std::expected<bool, std::string>(core::AppHandle&)>;
  // Builds a loader that ignores the app and gives a fixed answer. The answer is captured by value
  // because the parameter is gone by the time the handler calls the loader.
  auto answers = [](std::expected<bool, std::string> answer) -> Loader {
    return [answer](core::AppHandle&) { return answer; };
  };
  // `label` is the window asked to close, while `windows` are those that exist in the fake layer.
  // `calls` is the exact list the layer must have recorded, so an empty list also proves that no
  // other window was touched.
  struct Case {
    const char* name;
    std::string label;
    Loader loader;
    std::vector<std::string> windows;
    std::optional<std::string> hide_failure;
    bool prevented;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> main_only{"main"};
  // The first row passes an empty loader, which leaves the handler to find the setting without
  // help from the test.
  const Case cases[] = {
      {"main, settings as loaded by default", "main", {}, main_only, {}, true, {"hide main"}},
      {"main, stored true", "main", answers(true), main_only, {}, true, {"hide main"}},
      {"main, store cannot be opened", "main", answers(std::unexpected(std::string("store locked"))), main_only, {},
       true, {"hide main"}},
      {"main, stored false", "main", answers(false), main_only, {}, false, {}},
      {"main2", "main2", answers(true), {"main", "main2"}, {}, false, {}},
      {"Main", "Main", answers(true), {"main", "Main"}, {}, false, {}},
      {"recorder widget", "recorder-widget", answers(true), {"main", "recorder-widget"}, {}, false, {}},
      {"recording prompt", "recording-prompt", answers(true), {"main", "recording-prompt"}, {}, false, {}},
      {"stop prompt", "stop-recording-prompt", answers(true), {"main", "stop-recording-prompt"}, {}, false, {}},
      // The close stays prevented when the hide fails, or when the window is gone.
      {"main, hide fails", "main", answers(true), main_only, "window system gone", true, {"hide main"}},
      {"main, no such window", "main", answers(true), {}, {}, true, {}},
  };
  LogCapture::get().clear();
  core::AppHandle app;
  for (const auto& c : cases) {
    // A new layer for each row keeps calls and injected failures from leaking into the next one.
    auto windows = std::make_shared<platform::FakeWindowLayer>(c.windows);
    if (c.hide_failure) windows->fail_with(c.hide_failure);
    RunEventPlatform platform{.windows = windows, .run_in_background_on_close = c.loader};
    // The handler answers by writing `prevented` into the event it is given, so the event has to
    // be a named variable that can be read again after the call.
    RunEvent event = WindowCloseRequest{c.label};
    handle_run_event(app, event, platform);
    EXPECT_EQ(std::get<WindowCloseRequest>(event).prevented, c.prevented) << c.name;
    EXPECT_EQ(windows->calls(), c.calls) << c.name;
  }
  log::flush();
  // The log is cleared once before the loop, so these counts cover all rows together. Only the row
  // with the failing hide may write this record; the row without a window must not.
  EXPECT_EQ(LogCapture::get().count("Failed to hide main window on close: window system gone"), 1u);
  EXPECT_EQ(LogCapture::get().count("store locked"), 0u) << "the settings failure is dropped silently";
}

// Sends the exit event to an app whose data folder is a temporary one. The helper slot, its
// options and the log capture are shared by the whole process, so each test starts by clearing the
// log and ends by emptying the slot.
class ExitCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    app_ = database::testing::make_app(dir_.path());
  }
  void TearDown() override {
    // Without these two calls the next test would find this test's helper manager and its options
    // still in place.
    summary_engine::force_shutdown_sidecar();
    summary_engine::set_sidecar_options_for_tests(std::nullopt);
  }
  // A helper manager in the slot; making one starts no process, so any program will do.
  std::shared_ptr<summary_engine::SidecarManager> helper_in_slot() {
    // Replaces the environment lookup: one variable names the helper program and every other one
    // reads as unset, so the settings of the machine running the tests have no influence.
    summary_engine::SidecarOptions options;
    options.environment.get_env = [](const std::string& name) -> std::optional<std::string> {
      if (name == "TORVEN_LLAMA_HELPER") return "/bin/true";
      return std::nullopt;
    };
    // The options have to be set before the manager is requested, since that call is what creates
    // it.
    summary_engine::set_sidecar_options_for_tests(options);
    auto manager = summary_engine::get_or_create_sidecar_manager();
    EXPECT_TRUE(manager) << manager.error();
    // A failure is reported by the line above and turned into null here, so callers assert the
    // pointer before they use it.
    return manager ? *manager : nullptr;
  }
  // Inside the fixture this name hides the C library's exit, so the process goes on and the test
  // can look at what the cleanup left behind.
  void exit() {
    RunEvent event = ExitEvent{};
    handle_run_event(*app_, event, {});
  }

  // Declared before `app_` and therefore destroyed after it: the fixture lets go of the app before
  // the folder goes away.
  velmora::testing::TempDir dir_;
  std::shared_ptr<core::AppHandle> app_;
};

// These are search texts, not one expected sequence: the first-launch record and the database
// records exclude each other. Searching for all of them makes a record from the wrong branch show
// up as a difference.
const std::vector<std::string> kExitRecords = {
    "Application exiting, cleaning up resources...",
    "AppState not available for database cleanup (likely first launch)",
    "Starting database cleanup...",
    "WAL checkpoint completed successfully",
    "Database connection pool closed",
    "Database cleanup completed successfully",
    "Cleaning up sidecar...",
    "Force shutting down sidecar for app exit",
    "Application cleanup complete",
};

// No AppState is managed here, which is what the handler takes for a first launch. Missing it must
// not end the cleanup early, because the helper would then keep running.
TEST_F(ExitCleanup, OnAFirstLaunchTheDatabaseIsSkippedAndTheHelperStillStopped) {
  auto helper = helper_in_slot();
  ASSERT_TRUE(helper);
  exit();
  EXPECT_EQ(records_among(kExitRecords),
            (std::vector<std::string>{"Application exiting, cleaning up resources...",
                                      "AppState not available for database cleanup (likely first launch)",
                                      "Cleaning up sidecar...", "Force shutting down sidecar for app exit",
                                      "Application cleanup complete"}));
  // The test's own shared pointer keeps the manager alive after the slot has dropped it, so its
  // state can still be read. It also keeps the address in use, so the comparison below cannot be
  // fooled by a new manager at the same place.
  EXPECT_TRUE(helper->shutting_down());
  auto next = summary_engine::get_or_create_sidecar_manager();
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, helper) << "the slot was emptied";
}

// The text "Starting database cleanup..." is expected twice because two separate records contain
// it. With no helper in the slot, the sidecar record is followed directly by the final one.
TEST_F(ExitCleanup, WithAnOpenDatabaseTheLogIsCheckpointedAndWithoutAHelperNothingFollowsTheSidecarRecord) {
  auto pool = database::testing::open_test_database(dir_.path());
  database::manage_app_state(*app_, database::DatabaseManager(pool));
  database::testing::exec_or_fail(pool, "CREATE TABLE exit_probe(x); INSERT INTO exit_probe VALUES (randomblob(20000));");
  // SQLite keeps the write-ahead log beside the database, under the same name with "-wal" added.
  auto wal = dir_.path() / (std::string(database::kDatabaseFileName) + "-wal");
  // Both checks are preconditions: if the log were already empty, finding it empty after the exit
  // would prove nothing about the checkpoint.
  ASSERT_TRUE(std::filesystem::exists(wal));
  ASSERT_GT(std::filesystem::file_size(wal), 0u) << "the write sits in the log";

  exit();
  EXPECT_EQ(records_among(kExitRecords),
            (std::vector<std::string>{"Application exiting, cleaning up resources...", "Starting database cleanup...",
                                      "Starting database cleanup...", "WAL checkpoint completed successfully",
                                      "Database connection pool closed", "Database cleanup completed successfully",
                                      "Cleaning up sidecar...", "Application cleanup complete"}));
  std::error_code ec;
  // SQLite may delete the log when the last connection closes or leave it with length zero, and
  // either is accepted. The size is only asked for when the file exists.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal, ec) == 0) << "the log was not emptied";
  // This handle and the one given to the DatabaseManager share one pool, so closing it during the
  // exit shows here too.
  EXPECT_FALSE(pool.acquire()) << "the pool is closed";

  // The data is in the database file itself.
  auto reopened = database::testing::open_test_database(dir_.path());
  // Reading back the 20000 bytes written above shows that emptying the log moved the row into the
  // database instead of dropping it.
  EXPECT_EQ(database::testing::scalar_text(reopened, "SELECT length(x) FROM exit_probe"), "20000");
  reopened.close();
}

// A recording runs at the exit, and neither its meeting folder nor the data folder takes
// the audio its saver holds: the user is told how much is lost, on the desktop.
TEST_F(ExitCleanup, AudioThatNoFolderTakesIsToldInADesktopNotification) {
  auto desktop = std::make_shared<platform::FakeDesktopNotifier>();
  // The exit finds the notifier through the app state, so the fake has to be registered before the
  // event is sent.
  ASSERT_TRUE(app_->state.try_manage<platform::DesktopNotifier>(desktop));
  audio::RecordingManagerOptions options;
  options.saver_options.fallback_root = app_->paths.data_dir / "recording_checkpoints";
  // Fails for every path, so the meeting folder and the fallback root refuse the audio alike.
  options.saver_options.write_file = [](const audio::ffmpeg::AacStreamFormat&, const audio::ffmpeg::AacPackets&,
                                        audio::ffmpeg::StreamPart, const std::filesystem::path& path,
                                        std::stop_token) -> std::expected<void, std::string> {
    return std::unexpected("Failed to write " + path.string() + ": No space left on device");
  };
  const auto recordings = dir_.path() / "Recordings";
  auto manager = audio::RecordingManager::create(recordings, options);
  audio::RecordingSaver& saver = manager->recording_saver();
  ASSERT_TRUE(saver.init_meeting_folder(recordings, "Full disk", true));
  // Three times the sample rate gives three seconds of samples, which is where the "3 seconds" in
  // the expected text comes from.
  saver.checkpoint_saver.get()->saver.buffer.assign(3 * audio::kSaverSampleRate, 0.1f);  // 3 s held
  saver.recording_flag->set(true);
  // Ownership moves to the process-wide slot, where the exit looks for a running recording, so all
  // preparation through `saver` has to be finished by now.
  audio::RECORDING_MANAGER.set(std::move(manager));

  exit();
  // Empties the slot again so that no later test finds this recording.
  audio::RECORDING_MANAGER.take();
  const auto shown = desktop->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Velmora");
  EXPECT_EQ(shown[0].body,
            "3 seconds of the recording could not be written to disk before Velmora quit and are lost. The rest of "
            "the meeting can be recovered from the recording page.");
}

// Covers the same cleanup in a separate process, started by a signal instead of a direct call. The
// positions of the records in the output give their order.
TEST(TesthostExit, SigtermRunsTheExitCleanupAndOpenMainWindowFindsNoWindow) {
  velmora::testing::TestHost host;
  EXPECT_EQ(host.invoke("main", "open_main_window"), core::Json({{"ok", nullptr}}));
  // An exit status of 0 shows that the signal was handled and the program ended by itself; an
  // unhandled SIGTERM would have killed it.
  EXPECT_EQ(host.terminate(), 0);
  auto output = host.output();
  auto exiting = output.find("Application exiting, cleaning up resources...");
  auto sidecar = output.find("Cleaning up sidecar...");
  auto complete = output.find("Application cleanup complete");
  ASSERT_NE(exiting, std::string::npos) << output;
  EXPECT_LT(exiting, sidecar) << output;
  EXPECT_LT(sidecar, complete) << output;
}

}  // namespace
}  // namespace velmora::app
