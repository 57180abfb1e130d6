// The launcher that shows a folder in the desktop's file manager, with a script standing
// in for the file manager.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/desktop/folder_opener.h"
#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The real launcher passes the folder's file:// address as its one argument, with no
// shell between: a script stands in for the file manager and writes down what it got.
// An address never starts with "-" and never reads as another address.
TEST(LaunchFolderOpener, PassesTheFolderAsOneFileAddress) {
  TempDir root;
  const auto script = root / "opener.sh";
  const auto out = root / "arguments.txt";
  write_file(script, "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"" + out.string() + ".tmp\" && mv \"" +
                         out.string() + ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto opener = launch_folder_opener(script.string());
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

  auto missing = launch_folder_opener("velmora-no-such-file-manager");
  EXPECT_EQ(missing->open_folder(root.path()), std::unexpected(std::string("No such file or directory")));
}

}  // namespace
}  // namespace velmora::platform
