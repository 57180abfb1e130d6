// The database folder commands, with a fake file manager and with the real launcher.
#include <filesystem>
#include <thread>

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

// The real launcher passes the folder's file:// address as its one argument, with no
// shell between: a script stands in for the file manager and writes down what it got.
// An address never starts with "-" and never reads as another address.
TEST(FolderCommands, LaunchFolderOpenerPassesTheFolderAsOneFileAddress) {
  TempDir root;
  const auto script = root / "opener.sh";
  const auto out = root / "arguments.txt";
  write_file(script, "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"" + out.string() + ".tmp\" && mv \"" +
                         out.string() + ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto opener = platform::launch_folder_opener(script.string());
  struct Case {
    std::string folder;
    std::string argument;  // empty: refused
  };
  const Case cases[] = {
      {"/home/me/Velmora Recordings", "file:///home/me/Velmora%20Recordings"},
      {"/r/a b; $(echo x) 'c'", "file:///r/a%20b%3B%20%24%28echo%20x%29%20%27c%27"},
      {"/-x/--help", "file:///-x/--help"},
      {"/a/smb://host/share", "file:///a/smb%3A//host/share"},
      {"/m/Caf\xc3\xa9 #1?&%", "file:///m/Caf%C3%A9%20%231%3F%26%25"},
      {"relative/dir", ""},
      {"-x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(out);
    auto opened = opener->open_folder(c.folder);
    if (c.argument.empty()) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), "not an absolute path: " + c.folder);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(velmora::testing::read_file(out), "1\n" + c.argument + "\n");
  }

  auto missing = platform::launch_folder_opener("velmora-no-such-file-manager");
  EXPECT_EQ(missing->open_folder(root.path()), std::unexpected(std::string("No such file or directory")));
}

}  // namespace
}  // namespace velmora::database
