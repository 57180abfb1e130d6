// Launch at login through the autostart entry, on a real temporary folder; the entry is
// read back with GIO's own desktop-entry reader, as a desktop session would.
#include "platform/autostart/launch_at_login.h"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using velmora::platform::AutostartEntry;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// An executable stand-in for the program at `path`.
void make_program(const fs::path& path) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The program that a desktop session would start from the entry at `entry`: GIO reads
// the key file (string escapes) and splits the Exec line as it does when it launches.
std::string executable_seen_by_the_desktop(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return "<unreadable entry>";
  std::string name = g_app_info_get_name(G_APP_INFO(info));
  char* exec = g_desktop_app_info_get_string(info, "Exec");
  g_object_unref(info);
  int argc = 0;
  char** argv = nullptr;
  bool split = exec && g_shell_parse_argv(exec, &argc, &argv, nullptr);
  g_free(exec);
  if (!split) return "<unreadable Exec>";
  std::string program = argc == 1 ? argv[0] : "<" + std::to_string(argc) + " arguments>";
  g_strfreev(argv);
  return name + ": " + program;
}

TEST(LaunchAtLogin, EnableAskDisable) {
  TempDir dir;
  auto program = dir / "bin/velmora";
  make_program(program);
  AutostartEntry entry(dir / "config/autostart", program);

  EXPECT_EQ(entry.is_enabled(), false);
  EXPECT_TRUE(entry.disable()) << "disabling while not registered is no failure";

  ASSERT_TRUE(entry.enable());
  EXPECT_EQ(entry.entry_path(), dir / "config/autostart/Velmora.desktop");
  EXPECT_EQ(entry.is_enabled(), true);
  EXPECT_EQ(read_file(entry.entry_path()),
            "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"" + program.string() +
                "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(entry.enable()) << "enabling twice";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config/autostart"), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(fs::exists(entry.entry_path()));
  EXPECT_EQ(entry.is_enabled(), false);
}

TEST(LaunchAtLogin, ProgramPathsTheDesktopReadsBackUnchanged) {
  const char* names[] = {"with space/velmora", "quote\"and`tick/velmora", "dollar $HOME/velmora",
                         "back\\slash/velmora"};
  for (const char* name : names) {
    TempDir dir;
    auto program = dir / name;
    make_program(program);
    AutostartEntry entry(dir / "autostart", program);
    ASSERT_TRUE(entry.enable()) << name;
    EXPECT_EQ(executable_seen_by_the_desktop(entry.entry_path()), "Velmora: " + program.string()) << name;
  }
}

TEST(LaunchAtLogin, AHiddenEntryIsSwitchedOff) {
  TempDir dir;
  AutostartEntry entry(dir / "autostart", "/usr/bin/velmora");
  write_file(entry.entry_path(), "[Desktop Entry]\nName=Velmora\nExec=/usr/bin/velmora\nHidden = true\n");
  EXPECT_EQ(entry.is_enabled(), false);
  write_file(entry.entry_path(), "[Desktop Entry]\nName=Velmora\nHidden=false\n[Other]\nHidden=true\n");
  EXPECT_EQ(entry.is_enabled(), true);
}

// The autostart folder is every program's: what stands at the entry's name and is not a
// small regular file is not this program's entry. It answers "not enabled" at once,
// without being read or waited on, and an enable replaces it, never writing through it.
TEST(LaunchAtLogin, WhatIsNotAnEntryOfItsOwnAnswersNotEnabledAtOnce) {
  TempDir dir;
  const fs::path good = dir / "elsewhere.desktop";
  const std::string good_text = "[Desktop Entry]\nName=Velmora\nExec=/usr/bin/velmora\n";
  write_file(good, good_text);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to the zero device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a pipe with no writer", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a file of 10 MB",
       [](const fs::path& at) {
         write_file(at, "[Desktop Entry]\n");
         fs::resize_file(at, 10u << 20);
       }},
      {"a link to a good entry", [&](const fs::path& at) { fs::create_symlink(good, at); }},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir / "autostart";
    fs::remove_all(folder);
    fs::create_directories(folder);
    AutostartEntry entry(folder, "/usr/bin/velmora");
    c.plant(entry.entry_path());
    EXPECT_EQ(entry.is_enabled(), false) << c.name;
    ASSERT_TRUE(entry.enable()) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.entry_path()))) << c.name;
    EXPECT_EQ(entry.is_enabled(), true) << c.name;
  }
  EXPECT_EQ(read_file(good), good_text);
}

TEST(LaunchAtLogin, FailuresAreReportedAndChangeNothing) {
  TempDir dir;
  write_file(dir / "autostart", "a file where the folder should be");
  AutostartEntry blocked(dir / "autostart", "/usr/bin/velmora");
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled);
  EXPECT_FALSE(enabled.error().empty());

  AutostartEntry nowhere("", "/usr/bin/velmora");
  EXPECT_EQ(nowhere.enable(), std::unexpected(std::string("the autostart folder is unknown")));
  EXPECT_EQ(nowhere.is_enabled(), std::unexpected(std::string("the autostart folder is unknown")));

  AutostartEntry unknown(dir / "other", "");
  EXPECT_EQ(unknown.enable(), std::unexpected(std::string("the program's own path is unknown")));
  EXPECT_FALSE(fs::exists(dir / "other/Velmora.desktop"));

  // An entry that is a folder cannot be removed as a file.
  fs::create_directories(dir / "third/Velmora.desktop/x");
  AutostartEntry stuck(dir / "third", "/usr/bin/velmora");
  EXPECT_FALSE(stuck.disable());
}

}  // namespace
