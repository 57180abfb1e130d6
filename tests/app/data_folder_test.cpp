// The data folder (database, settings, logs) is made readable by its owner only; one
// that is already there keeps the mode its owner gave it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace velmora::app
