// The database folder commands, with a fake file manager (the real launcher is tested in
// tests/platform/).
#include <filesystem>

#include <gtest/gtest.h>

#include "database/folder_commands.h"
#include "db_test_support.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;
using velmora::testing::write_file;

TEST(FolderCommands, GetDatabaseDirectoryCreatesNothing) {
  TempDir root;
  auto app = testing::make_app(root.path());
  EXPECT_EQ(get_database_directory(*app), app->paths.data_dir.string());
  EXPECT_FALSE(fs::exists(app->paths.data_dir));
  EXPECT_EQ(get_database_directory(core::AppHandle{}), std::unexpected(std::string("Failed to get app data dir: unknown path")));
}

TEST(FolderCommands, OpenDatabaseFolderCreatesItFirst) {
  TempDir root;
  auto app = testing::make_app(root.path() / "not" / "yet");
  platform::FakeFolderOpener opener;
  ASSERT_TRUE(open_database_folder(*app, opener).has_value());
  EXPECT_TRUE(fs::is_directory(app->paths.data_dir));
  EXPECT_EQ(opener.opened(), std::vector<fs::path>{app->paths.data_dir});
}

TEST(FolderCommands, OpenDatabaseFolderFailures) {
  TempDir root;
  platform::FakeFolderOpener opener;
  EXPECT_EQ(open_database_folder(core::AppHandle{}, opener),
            std::unexpected(std::string("Failed to get app data dir: unknown path")));

  write_file(root / "blocker", "a file where a folder should be");
  auto blocked = testing::make_app(root.path() / "blocker");
  auto r = open_database_folder(*blocked, opener);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to create directory: Not a directory");
  EXPECT_TRUE(opener.opened().empty());

  auto app = testing::make_app(root.path());
  opener.fail_with("No such file or directory");
  EXPECT_EQ(open_database_folder(*app, opener), std::unexpected(std::string("Failed to open folder: No such file or directory")));
}

}  // namespace
}  // namespace velmora::database
