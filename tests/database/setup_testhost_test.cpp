// First launch driven through velmora-testhost, as the page drives it.
#include <filesystem>

#include <gtest/gtest.h>

#include "database/manager.h"
#include "database/migrations/migration_list.h"
#include "db_test_support.h"
#include "support/testhost.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TestHost;

// Builds the reply of a successful command, {"ok": v}; a command with nothing to return answers
// {"ok": null}. Refusals carry "err" instead.
core::Json ok(core::Json v) { return core::Json{{"ok", std::move(v)}}; }

TEST(SetupThroughTheHost, FreshDataFolderToAnInitialisedDatabase) {
  TestHost host;
  // Lets the delayed announcement pass first, because the stream opened below expects
  // "database-initialized" as its next event.
  EXPECT_TRUE(host.wait_for_output("Emitted first-launch-detected after delay")) << host.output();
  EXPECT_EQ(host.invoke("main", "check_first_launch"), ok(true));
  EXPECT_FALSE(fs::exists(host.data_dir() / kDatabaseFileName));
  // Commands that need the database are refused until it exists; the others work.
  EXPECT_TRUE(host.invoke("main", "api_get_summary_context", {{"meetingId", "m"}}).contains("err"));
  EXPECT_EQ(host.invoke("main", "get_database_directory"), ok(host.data_dir().string()));

  // Opened before the command, so that an event sent while it runs is not missed.
  auto events = host.events("main");
  EXPECT_EQ(host.invoke("main", "initialize_fresh_database"), ok(nullptr));
  auto event = events->next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "database-initialized");
  EXPECT_TRUE(event->data.is_null());
  EXPECT_EQ(host.invoke("main", "check_first_launch"), ok(false));
  // The same call was refused above; now it reaches the database and finds no attendees for the
  // unknown meeting.
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", {{"meetingId", "m"}})["ok"]["attendees"], "");

  auto pool = testing::open_test_database(host.data_dir());
  // Compared with the last compiled migration instead of a fixed number, so the check still holds
  // when migrations are added.
  EXPECT_EQ(testing::scalar_text(pool, "SELECT MAX(version) FROM _schema_migrations"),
            std::to_string(compiled_migrations().back().version));
  EXPECT_EQ(testing::scalar_text(pool, "SELECT provider FROM transcript_settings WHERE id = '1'"), "parakeet");
}

TEST(SetupThroughTheHost, PickAndImportALegacyDatabase) {
  TestHost::Options options;
  // Runs before the host starts and puts the file in a subfolder, where the default lookup does
  // not find it.
  options.before_start = [](const fs::path& data) { testing::write_legacy_database(data / "old"); };
  TestHost host(options);
  const std::string folder = (host.data_dir() / "old").string();
  const std::string file = (host.data_dir() / "old" / kLegacyDatabaseFileName).string();

  // The dialog is cancelled once, then the user picks the folder.
  EXPECT_EQ(host.invoke("main", "select_legacy_database_path"), ok(nullptr));
  // Queues the answer for the next dialog; without one the dialog above counted as cancelled.
  EXPECT_EQ(host.invoke("main", "testhost_queue_file_dialog_answer", {{"path", folder}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "select_legacy_database_path"), ok(folder));
  // Turns the chosen folder into the path of the database file inside it, which the import needs.
  EXPECT_EQ(host.invoke("main", "detect_legacy_database", {{"selectedPath", folder}}), ok(file));
  EXPECT_EQ(host.invoke("main", "check_homebrew_database", {{"path", file}})["ok"]["exists"], true);
  EXPECT_EQ(host.invoke("main", "check_default_legacy_database"), ok(nullptr));

  EXPECT_EQ(host.invoke("main", "import_and_initialize_database", {{"legacyDbPath", file}}), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "check_first_launch"), ok(false));
  // The import leaves a file with the legacy name directly in the data folder, so the lookup that
  // gave null before now finds it.
  EXPECT_EQ(host.invoke("main", "check_default_legacy_database"),
            ok((host.data_dir() / kLegacyDatabaseFileName).string()));

  // The host never starts a file manager; it records the request.
  EXPECT_EQ(host.invoke("main", "open_database_folder"), ok(nullptr));
  EXPECT_EQ(host.invoke("main", "testhost_opened_folders"), ok(core::Json::array({host.data_dir().string()})));
}

}  // namespace
}  // namespace velmora::database
