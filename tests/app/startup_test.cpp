// The set-up step in this process, on a real data folder and log file, with recording
// fakes for the tray, notifications and meeting detection and the in-memory credential
// store. (The fatal paths end the process: program_test.cpp runs them as children.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/secrets/secure_storage.h"
#include "core/log.h"
#include "core/secure_storage_state.h"
#include "database/app_state.h"
#include "database/manager.h"
#include "database/secret_codec.h"
#include "notifications/notification_manager_slot.h"
#include "parakeet_engine/catalogue/engine.h"
#include "platform/credentials/fake_credential_store.h"
#include "summary/summary_engine/model_manager_state.h"
#include "summary/templates/loader.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using notifications::NotificationManager;

// The set-up only hands managers from hook to hook and into the slot, never looks
// inside: a test object stands in for the manager behind the opaque type.
struct FakeManager {
  // Both flags start false, so finding them true later proves that the hooks ran on this very
  // object.
  bool consent = false;
  bool permission = false;
};
// The result shares ownership with the FakeManager it came from, so the object is destroyed as its
// real type although the pointer names the opaque one.
std::shared_ptr<NotificationManager> as_manager(std::shared_ptr<FakeManager> fake) {
  // Taken before the move in the next line, which leaves fake empty.
  auto* opaque = reinterpret_cast<NotificationManager*>(fake.get());
  return std::shared_ptr<NotificationManager>(std::move(fake), opaque);
}
// Valid only for managers made by as_manager, because it turns the pointer back into the type it
// started as.
FakeManager& fake_of(NotificationManager& manager) { return *reinterpret_cast<FakeManager*>(&manager); }

// Every call the set-up makes into the hooks, in order, plus what they answer.
struct Recorder {
  // The hooks run on the set-up's tasks as well as on the test's own thread, so the list is
  // guarded.
  std::mutex mutex;
  std::vector<std::string> calls;
  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    // Also in the log, so the calls' place among the set-up's records shows.
    VL_INFO("startup_test", "hook {}", calls.back());
  }
  // Hands out a copy, so the caller can search it without holding the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A test changes a hook, made or detection_enabled, calls run_setup() once and then reads the log,
// the recorder, the app's state and the global folders. The default hooks read the fixture's
// fields when they are called, so a value set in the test body still counts, provided it is set
// before run_setup().
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = build_backend(core::AppPaths::rooted_at(dir.path() / "data"), events).handle;
    // Puts the resource folder inside the temporary folder, so the bundled templates resolve to
    // bin/templates there.
    app->paths.executable_dir = dir.path() / "bin";
    // Must come before the set-up, which would otherwise not find the in-memory credential store.
    secrets::configure_secure_storage(secrets::SecretStoreConfig{credentials, app->paths.data_dir / ".master-key"});
    hooks.create_tray = [this](core::AppHandle&) -> std::expected<void, std::string> {
      recorder.note("create_tray");
      return {};
    };
    hooks.init_notification_manager =
        [this](core::AppHandle&) -> std::expected<std::shared_ptr<NotificationManager>, std::string> {
      recorder.note("init_notification_manager");
      // Hands back whatever the test has put in made: a manager or an error.
      return made;
    };
    hooks.set_consent = [this](NotificationManager& manager, bool consent) -> std::expected<void, std::string> {
      recorder.note("set_consent");
      fake_of(manager).consent = consent;
      return {};
    };
    hooks.request_system_notification_permission = [this](NotificationManager& manager) -> std::expected<void, std::string> {
      recorder.note("request_system_notification_permission");
      fake_of(manager).permission = true;
      return {};
    };
    hooks.meeting_detection_enabled = [this](core::AppHandle&) -> std::expected<bool, std::string> {
      recorder.note("meeting_detection_enabled");
      // True, false or an error; the set-up has to treat the three differently.
      return detection_enabled;
    };
    hooks.start_meeting_detector = [this](core::AppHandle&) -> std::expected<void, std::string> {
      recorder.note("start_meeting_detector");
      return {};
    };
  }
  void TearDown() override {
    // The log file lies in the temporary folder, so the logger lets go of it before that folder
    // goes.
    log::uninstall_logger_for_tests();
    database::install_secret_codec(nullptr);
    // The engine and its recorded models folder are global too, and would point the next test at
    // this test's folder.
    parakeet_engine::reset_parakeet_engine_for_tests();
    parakeet_engine::reset_configured_models_dir_for_tests();
  }

  // Runs the set-up, waits for its four tasks and answers the day's log file.
  std::string run_setup() {
    // Returns once the blocking steps are done, while the tasks may still be running; reading the
    // log right away would miss their records.
    auto tasks = setup_app(app, app->paths.log_dir, hooks);
    for (auto* task : {&tasks.notifications, &tasks.meeting_detection, &tasks.parakeet, &tasks.model_manager}) {
      // A timeout is recorded as a failure and the wait goes on to the next task. A fatal
      // assertion would not compile here, as the function returns a value.
      EXPECT_TRUE(task->wait_for(30s).has_value());
    }
    return log_file();
  }
  std::string log_file() {
    // Records may still be buffered, and the last ones would be missing from the file.
    log::flush();
    // Takes the first entry it meets, so it relies on the folder holding a single log file; an
    // empty folder gives an empty text.
    for (auto& entry : fs::directory_iterator(app->paths.log_dir)) return velmora::testing::read_file(entry.path());
    return {};
  }
  std::shared_ptr<NotificationManager> slot_manager() {
    auto slot = app->state.get<notifications::NotificationManagerSlot>();
    // The notifications task fills the slot under the same mutex. The returned pointer is a copy
    // and stays valid after the lock is gone.
    std::shared_lock lock(slot->mutex);
    return slot->manager;
  }
  // Leaves a database file on disk without registering it, which is what a later launch finds.
  void create_database() {
    auto manager = database::DatabaseManager::create(*app);
    ASSERT_TRUE(manager) << manager.error().text();
    // Closed so that the set-up opens the file by itself, with no connection left from here.
    manager->pool().close();
  }

  // Declared first and so destroyed last, after the members that may hold paths or files in it.
  velmora::testing::TempDir dir;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<core::AppHandle> app;
  StartupHooks hooks;
  Recorder recorder;
  std::expected<std::shared_ptr<NotificationManager>, std::string> made = as_manager(std::make_shared<FakeManager>());
  std::expected<bool, std::string> detection_enabled = true;
};

// Where `text` first appears in `log`, failing the test when it is missing.
std::size_t position_of(const std::string& log, const std::string& text) {
  // A missing text gives npos, the largest position. It could pass as the later side of a
  // comparison, which is why the expectation below records the failure by itself.
  auto at = log.find(text);
  EXPECT_NE(at, std::string::npos) << "missing \"" << text << "\" in\n" << log;
  return at;
}

TEST_F(StartupTest, FirstLaunchRunsEveryStepInOrderWithoutADatabase) {
  std::string log = run_setup();

  // The blocking steps in their order, the tasks after the step that starts them.
  std::vector<std::string> in_order = {
      "INFO app_lib: Application setup complete",
      "startup_test: hook create_tray",
      "INFO app_lib: Initializing notification system...",
      "INFO app_lib: Parakeet models directory set to: " + (app->paths.data_dir / "models").string(),
      "INFO app_lib::database::setup: First launch detected - will notify window when ready",
      "INFO app_lib: Initializing bundled templates directory...",
      "INFO app_lib: Setting bundled templates directory to: \"" + (dir.path() / "bin" / "templates").string() + "\"",
  };
  // Carries the place of the last record along the list, so each text has to appear no earlier
  // than the one before it.
  std::size_t previous = 0;
  for (const auto& record : in_order) {
    auto at = position_of(log, record);
    EXPECT_GE(at, previous) << record << " out of order in\n" << log;
    previous = at;
  }
  // The hook runs in a task, so it can only be placed after the step that starts the task, not
  // against the steps that follow.
  EXPECT_LT(position_of(log, "INFO app_lib: Initializing notification system..."),
            position_of(log, "startup_test: hook init_notification_manager"));
  EXPECT_LT(position_of(log, "Parakeet models directory set to"),
            position_of(log, "startup_test: hook meeting_detection_enabled"));
  // The engine reads the recorded models folder when it starts, so recording it has to come first.
  EXPECT_LT(position_of(log, "Parakeet models directory set to"), position_of(log, "ParakeetEngine using models directory"));
  // Called for its check alone: the record must exist, at whatever place.
  position_of(log, "INFO app_lib: ModelManager initialized successfully at startup");

  // Nothing opened, the template folders set all the same, the notice on its way.
  EXPECT_FALSE(app->state.has<database::AppState>());
  // A first launch must not create the database file, or the next start would no longer look like
  // one.
  EXPECT_FALSE(fs::exists(app->paths.data_dir / database::kDatabaseFileName));
  EXPECT_EQ(summary::template_folders().resource_templates_dir(), dir.path() / "bin" / "templates");
  EXPECT_EQ(summary::template_folders().custom_templates_dir(), app->paths.data_dir / "templates");
  // The notice is sent later than the set-up's return, so the test waits up to 5 seconds for it.
  EXPECT_EQ(events->wait_for("first-launch-detected", 1, 5s).size(), 1u);
  // Secure storage works; its migrations did not run without a database.
  EXPECT_FALSE(app->state.get<core::SecureStorageState>()->unavailable_reason.has_value());
  EXPECT_EQ(log.find("migration"), std::string::npos) << log;

  // The tasks' results: the manager with consent and permission, the detector started,
  // the models folder recorded and the built-in model manager stored.
  auto manager = slot_manager();
  // Stops the test on an empty slot, as the next lines dereference the manager.
  ASSERT_TRUE(manager);
  EXPECT_TRUE(fake_of(*manager).consent);
  EXPECT_TRUE(fake_of(*manager).permission);
  position_of(log, "INFO app_lib: Notification system initialized with default permissions");
  auto calls = recorder.all();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_meeting_detector"), 1);
  EXPECT_EQ(parakeet_engine::configured_models_dir(), app->paths.data_dir / "models");
  // Reached through the state, so a manager that was made but not stored would fail here.
  EXPECT_TRUE(app->state.get<summary_engine::ModelManagerState>()->get());
}

TEST_F(StartupTest, AnExistingDatabaseIsOpenedAndRegistered) {
  // Must come before run_setup(), which decides between first launch and opening by what is on
  // disk.
  create_database();
  std::string log = run_setup();
  EXPECT_TRUE(app->state.has<database::AppState>());
  position_of(log, "Database initialized successfully");
  // The database is opened in the blocking part, before the template folders are set.
  EXPECT_LT(position_of(log, "Database initialized successfully"), position_of(log, "Initializing bundled templates"));
}

TEST_F(StartupTest, DetectionDisabledStartsNoDetectorAndLogsNothing) {
  detection_enabled = false;
  std::string log = run_setup();
  auto calls = recorder.all();
  // The setting was asked for, so the missing detector comes from the answer and not from a step
  // that was skipped.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "meeting_detection_enabled"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_meeting_detector"), 0);
  // The hook's own note spells meeting_detection_enabled with underscores, so it does not match
  // this text with a space.
  EXPECT_EQ(log.find("meeting detection"), std::string::npos) << log;
  EXPECT_EQ(log.find("background recorder settings"), std::string::npos) << log;
}

TEST_F(StartupTest, UnreadableDetectionSettingsGiveOneWarningAndNoDetector) {
  // An error in place of a yes or no: the set-up must not guess that detection is on.
  detection_enabled = std::unexpected(std::string("store is locked"));
  std::string log = run_setup();
  auto calls = recorder.all();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_meeting_detector"), 0);
  // The level is padded to five characters, hence the space before WARN. The newline at the end
  // shows that nothing follows the message.
  position_of(log, " WARN app_lib: Failed to load background recorder settings: store is locked\n");
  // Loading and starting have separate warnings, and a failed load must not produce both.
  EXPECT_EQ(log.find("Failed to start meeting detection"), std::string::npos);
}

TEST_F(StartupTest, FailingDetectorStartIsAWarning) {
  // This time the setting says yes and the start itself fails; the error text has to reach the log
  // unchanged.
  hooks.start_meeting_detector = [](core::AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Failed to lock meeting detector task: busy"));
  };
  std::string log = run_setup();
  position_of(log, " WARN app_lib: Failed to start meeting detection: Failed to lock meeting detector task: busy\n");
}

TEST_F(StartupTest, FailingNotificationInitLeavesTheSlotEmptyAndConsentUntouched) {
  made = std::unexpected(std::string("no notifier"));
  std::string log = run_setup();
  // An empty slot is how later code can tell that there is no manager.
  EXPECT_FALSE(slot_manager());
  auto calls = recorder.all();
  // Consent and permission are set on a manager, so without one neither hook may be called.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_consent"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_system_notification_permission"), 0);
  position_of(log, "ERROR app_lib: Failed to initialize notification manager: no notifier\n");
  EXPECT_EQ(log.find("Notification system initialized"), std::string::npos);
}

TEST_F(StartupTest, FailingConsentAndPermissionAreLoggedAndTheManagerIsStored) {
  // Both hooks fail in the same run, to show that a failed consent does not keep the permission
  // from being requested.
  hooks.set_consent = [](NotificationManager&, bool) -> std::expected<void, std::string> {
    return std::unexpected(std::string("settings file is read-only"));
  };
  hooks.request_system_notification_permission = [](NotificationManager&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  std::string log = run_setup();
  // The two errors are logged but do not cost the app its manager.
  EXPECT_TRUE(slot_manager());
  position_of(log, "ERROR app_lib: Failed to set initial consent: settings file is read-only\n");
  position_of(log, "ERROR app_lib: Failed to request initial permission: disk full\n");
  // This record appears even after both failures, so it tells that the manager was stored, not
  // that consent was saved.
  position_of(log, "INFO app_lib: Notification system initialized with default permissions");
}

TEST_F(StartupTest, FailingTrayIsLoggedAndTheSetUpGoesOn) {
  hooks.create_tray = [](core::AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no status notifier"));
  };
  std::string log = run_setup();
  // The tray step is a blocking one: its error stands in the log before the next step begins.
  EXPECT_LT(position_of(log, "ERROR app_lib: Failed to create system tray: no status notifier\n"),
            position_of(log, "Initializing notification system..."));
  position_of(log, "Initializing bundled templates directory...");
}

TEST_F(StartupTest, WithoutHooksEveryStepStillRuns) {
  // Default hooks hold nothing to call, so the set-up has to test each one before using it.
  hooks = StartupHooks{};
  std::string log = run_setup();
  // Without the hook that makes a manager the slot stays empty, and the last check shows that this
  // is not logged as a failure.
  EXPECT_FALSE(slot_manager());
  position_of(log, "Initializing notification system...");
  position_of(log, "Setting bundled templates directory to");
  EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

TEST_F(StartupTest, AModelsPathThatIsAFileIsRecordedAsItIs) {
  // A plain file sits where the folder should be, so nothing can be created below it.
  velmora::testing::write_file(app->paths.data_dir / "models", "not a folder");
  std::string log = run_setup();
  // The path is recorded without looking at what is there; the trouble shows later, in the parts
  // that use it.
  EXPECT_EQ(parakeet_engine::configured_models_dir(), app->paths.data_dir / "models");
  // The file may belong to the user, so the set-up must neither replace nor empty it.
  EXPECT_EQ(velmora::testing::read_file(app->paths.data_dir / "models"), "not a folder");
  position_of(log, "Parakeet models directory set to: " + (app->paths.data_dir / "models").string());
  // The speech engine and the built-in models fail on their own and only log it.
  position_of(log, "ERROR app_lib: Failed to initialize Parakeet engine on startup:");
  // A warning where the speech engine logs an error: the record after it says that the model
  // manager gets another try on first use.
  position_of(log, " WARN app_lib: Failed to initialize ModelManager at startup: Failed to initialize ModelManager:");
  position_of(log, " WARN app_lib: ModelManager will be lazy-initialized on first use");
  // Both failures happen in tasks, so the blocking steps still run to the end.
  position_of(log, "Initializing bundled templates directory...");
}

TEST_F(StartupTest, WithoutAResourceFolderOnlyTheCustomFolderIsSet) {
  // An empty path stands for a resource folder that could not be found.
  app->paths.executable_dir.clear();
  std::string log = run_setup();
  position_of(log, " WARN app_lib: Failed to resolve resource directory for templates\n");
  EXPECT_EQ(log.find("Bundled templates directory set to"), std::string::npos) << log;
  // The custom folder comes from the data folder, so it is set even when the bundled one is not.
  position_of(log, "Custom templates directory set to: " + (app->paths.data_dir / "templates").string());
}

}  // namespace
}  // namespace velmora::app
