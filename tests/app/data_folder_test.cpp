// The data folder (database, settings, logs) is made readable by its owner only; one
// that is already there keeps the mode its owner gave it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/path_lock.h"
#include "core/paths.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(DataFolder, NewFoldersAndTheirMissingParentsAreTheOwnersAlone) {
  testing::TempDir dir;
  const fs::path existing = dir / "existing";
  fs::create_directories(existing);
  fs::permissions(existing, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = existing / "share" / "com.velmora.app";
  auto paths = core::AppPaths::rooted_at(data);
  ASSERT_TRUE(core::create_data_folders(paths)) << core::create_data_folders(paths).error();
  for (const fs::path& made : {existing / "share", data, data / "logs"}) {
    EXPECT_EQ(mode_of(made), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(mode_of(existing), fs::perms(0755));

  // Made again: nothing changes, also not a mode its owner chose since.
  fs::permissions(data, fs::perms(0750));
  ASSERT_TRUE(core::create_data_folders(paths));
  EXPECT_EQ(mode_of(data), fs::perms(0750));

  // A file in the way is named in the error.
  testing::write_file(dir / "a-file", "x");
  auto blocked = core::create_private_folders(dir / "a-file" / "data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), (dir / "a-file" / "data").string() + ": Not a directory (os error 20)");
}

TEST(DataFolder, TheTestHostMakesItsDataFolderPrivate) {
  testing::TestHost::Options options;
  // Gone before the host starts, so the host makes it.
  options.before_start = [](const fs::path& data_dir) { fs::remove_all(data_dir); };
  testing::TestHost host(options);
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
  EXPECT_EQ(mode_of(host.data_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(host.data_dir() / "logs"), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(host.data_dir() / "meeting_minutes.sqlite"));
}

// The data folder taken away while the program runs, then made again by the database's
// first launch: private again, and so are the database and its companion files, also a
// database imported from a file that others may read.
TEST(DataFolder, MadeAgainWhileRunningItAndTheDatabaseAreTheOwnersAlone) {
  testing::TestHost host;
  const fs::path data = host.data_dir();
  struct Case {
    const char* name;
    const char* cmd;
    bool import;
  };
  const Case cases[] = {{"a fresh database", "initialize_fresh_database", false},
                        {"an imported database", "import_and_initialize_database", true}};
  testing::TempDir elsewhere;
  const fs::path chosen = elsewhere / "meeting_minutes.db";
  {
    // A database file of an earlier version, readable by anyone.
    testing::TestHost maker;
    ASSERT_EQ(maker.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
    ASSERT_EQ(maker.terminate(), 0);
    fs::copy_file(maker.data_dir() / "meeting_minutes.sqlite", chosen);
    fs::permissions(chosen, fs::perms(0644));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    core::Json args = core::Json::object();
    if (c.import) args["legacyDbPath"] = chosen.string();
    ASSERT_EQ(host.invoke("main", c.cmd, args), (core::Json{{"ok", nullptr}}));
    EXPECT_EQ(mode_of(data), fs::perms::owner_all);
    // The companion files are there while a connection is open: the first case's, which
    // the program keeps (the second case's own is closed again, the first one registered).
    std::vector<std::string> files = {"meeting_minutes.sqlite"};
    if (c.import) {
      files.push_back("meeting_minutes.db");
    } else {
      files.insert(files.end(), {"meeting_minutes.sqlite-wal", "meeting_minutes.sqlite-shm"});
    }
    for (const auto& name : files) {
      ASSERT_TRUE(fs::exists(data / name)) << name;
      EXPECT_EQ(mode_of(data / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    EXPECT_EQ(mode_of(chosen), fs::perms(0644));
  }
}

// What a crash left of the writes of the program's files in place (settings, caches) in
// the data folder goes at the next start; a write that a running copy holds stays, and so
// does every other file.
TEST(DataFolder, TheStartRemovesTheTemporaryFilesACrashLeftAndNothingElse) {
  const std::vector<std::string> stale = {".recording_preferences.json.Ab3dE9.tmp",
                                          "models/.integrity-cache.json.x7YqP2.tmp",
                                          "models/summary/.integrity-cache.json.QQ12aZ.tmp"};
  const std::vector<std::string> kept = {"notes.json.tmp", ".recording_preferences.json.tmp", "models/vocab.txt"};
  const std::string held_name = ".notifications.json.Zz9Yy8.tmp";
  std::optional<core::PathLock> held;
  testing::TestHost::Options options;
  options.before_start = [&](const fs::path& data) {
    for (const auto& name : stale) testing::write_file(data / name, "half written");
    for (const auto& name : kept) testing::write_file(data / name, "keep");
    testing::write_file(data / held_name, "being written");
    auto lock = core::PathLock::try_lock(data / held_name);
    ASSERT_TRUE(lock) << lock.error().text;
    held.emplace(std::move(*lock));
  };
  testing::TestHost host(options);
  ASSERT_TRUE(host.wait_for_output("Application setup complete"));
  EXPECT_TRUE(host.wait_for_output("Removed a stale temporary file: " + (host.data_dir() / stale.back()).string()));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(host.data_dir() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(host.data_dir() / name)) << name;
  EXPECT_TRUE(fs::exists(host.data_dir() / held_name));
}

}  // namespace
}  // namespace velmora::app
