// The database step of start-up: first launch (no database, a delayed event), an
// existing database (opened and registered), and the failures that end the start.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/events.h"
#include "database/app_state.h"
#include "database/setup.h"
#include "db_test_support.h"
#include "support/subprocess.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using velmora::testing::TempDir;
using velmora::testing::write_file;

class SetupTest : public testing::AppInTempFolder {};

TEST_F(SetupTest, FirstLaunchOpensNothingAndAnnouncesItselfHalfASecondLater) {
  // A legacy file alone does not make a database.
  fs::create_directories(data());
  write_file(data() / kLegacyDatabaseFileName, "old");
  ASSERT_EQ(is_first_launch(*app), true);

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_setup_database_blocking(*app).has_value());
  EXPECT_FALSE(app->state.has<AppState>());
  EXPECT_FALSE(fs::exists(data() / kDatabaseFileName));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(LogCapture::get().count("First launch detected - will notify window when ready"), 1u);

  auto events = sink->wait_for(kFirstLaunchDetectedEvent, 1, 10s);
  auto arrived = std::chrono::steady_clock::now();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(arrived - started, kFirstLaunchEventDelay);
  EXPECT_FALSE(events[0].window.has_value());  // every window
  EXPECT_TRUE(events[0].payload.is_null());
  // Sent once, never repeated.
  std::this_thread::sleep_for(kFirstLaunchEventDelay);
  EXPECT_EQ(sink->events().size(), 1u);
  // The record follows the event (by then it has long been written).
  log::flush();
  EXPECT_EQ(LogCapture::get().count("Emitted first-launch-detected after delay"), 1u);
}

TEST_F(SetupTest, ExistingDatabaseIsOpenedAndRegisteredWithoutAnEvent) {
  fs::create_directories(data());
  testing::open_test_database(data()).close();
  ASSERT_EQ(is_first_launch(*app), false);
  ASSERT_TRUE(run_setup_database_blocking(*app).has_value());
  auto state = app->state.get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(testing::scalar_text(state->pool(), "SELECT COUNT(*) FROM meetings"), "0");
  EXPECT_EQ(LogCapture::get().count("Database initialized successfully"), 1u);
  EXPECT_TRUE(sink->wait_for(kFirstLaunchDetectedEvent, 1, kFirstLaunchEventDelay + 300ms).empty());
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(SetupTest, FailuresOfTheStep) {
  // The data folder is unknown.
  auto unknown = std::make_shared<core::AppHandle>();
  unknown->events = sink;
  EXPECT_EQ(is_first_launch(*unknown), std::unexpected(std::string("failed to get app data dir")));
  EXPECT_EQ(run_setup_database_blocking(*unknown),
            std::unexpected(std::string("Failed to check first launch status: failed to get app data dir")));

  // A database file that SQLite cannot use: nothing registered, the file stays as it was.
  write_file(data() / kDatabaseFileName, "not a database at all, just text");
  EXPECT_EQ(run_setup_database_blocking(*app),
            std::unexpected(std::string(
                "Failed to initialize database manager: error returned from database: (code: 26) file is not a database")));
  EXPECT_FALSE(app->state.has<AppState>());
  EXPECT_EQ(velmora::testing::read_file(data() / kDatabaseFileName), "not a database at all, just text");
  EXPECT_TRUE(sink->events().empty());
}

// The test host runs the real start-up: a database that cannot be opened ends it with
// the fatal path, and the message names the cause.
TEST(SetupProgram, UnopenableDatabaseEndsTheStart) {
  TempDir dir;
  write_file(dir / "meeting_minutes.sqlite", "plain text");
  auto result = velmora::testing::run_process({VELMORA_TESTHOST_PATH, "--data-dir", dir.path().string()}, {}, 60s);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("Failed to initialize database: \"Failed to initialize database manager: error returned "
                            "from database: (code: 26) file is not a database\""),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("VELMORA_BRIDGE"), std::string::npos);
}

}  // namespace
}  // namespace velmora::database
