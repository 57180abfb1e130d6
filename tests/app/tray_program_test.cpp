// The `velmora` program's tray as a desktop sees it: a status-area host
// (fake_desktop_services) on the program's own private session bus reads the published
// item and menu and clicks "Quit", which ends the program through the exit clean-up.
// The user opens the menu as soon as it shows and clicks once the first refresh has
// changed it: the click carries the lines of the menu as it was opened.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using velmora::testing::ChildOptions;
using velmora::testing::ChildProcess;
using velmora::testing::PrivateSessionBus;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr auto kTrayDeadline = 30s;

std::string log_text(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) text += read_file(entry.path());
  return text;
}

}  // namespace

TEST(TrayOnTheDesktop, TheHostSeesTheMenuAndQuitEndsTheProgramThroughTheExitCleanup) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private session bus";
  ChildOptions host_options = bus.on_this_bus();
  host_options.pipe_stdin = true;
  ChildProcess host({VELMORA_FAKE_DESKTOP_SERVICES_PATH, "status-notifier"}, host_options);
  ASSERT_TRUE(host.wait_for_stdout("READY\n", kTrayDeadline)) << host.out() << host.err();

  // An existing database (not a first launch), so the exit has a log to checkpoint.
  TempDir dir;
  fs::path data = dir / "data" / "com.velmora.app";
  write_file(data / "meeting_minutes.sqlite", "");
  ChildOptions options = bus.on_this_bus();
  options.env["HOME"] = (dir / "home").string();
  options.env["XDG_DATA_HOME"] = (dir / "data").string();
  options.unset_env = {"VL_LOG_LEVEL", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR"};
  ChildProcess velmora({VELMORA_PROGRAM_PATH}, options);
  ASSERT_TRUE(velmora.started()) << velmora.start_error();

  EXPECT_TRUE(host.wait_for_stdout("[tray] item id=velmora-main-tray title=Velmora status=Active icon=velmora-main-tray\n",
                                   kTrayDeadline))
      << host.out() << velmora.err();
  ASSERT_TRUE(host.wait_for_stdout("[tray] menu: ", kTrayDeadline)) << host.out() << velmora.err();
  ASSERT_TRUE(host.write_stdin("tray open\n"));
  ASSERT_TRUE(host.wait_for_stdout("[tray] opened: ", kTrayDeadline)) << host.out();
  // A fresh installation: onboarding not completed and no speech model, so after the
  // first refresh only the download line stands for the recording actions.
  EXPECT_TRUE(host.wait_for_stdout(
      "[tray] menu: [\u23F3 Downloading transcription model...] | --- | Open Main Window | Settings | --- | Quit\n",
      kTrayDeadline))
      << host.out() << velmora.out();
  EXPECT_TRUE(fs::exists(data / "icons" / "velmora-main-tray.png"));

  ASSERT_TRUE(host.write_stdin("tray click Quit\n"));
  EXPECT_TRUE(host.wait_for_stdout("[tray] clicked 'Quit' -> ok\n", kTrayDeadline)) << host.out();
  auto result = velmora.wait(kTrayDeadline);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // One icon for the desktop all along: registered with the watcher once, whatever the
  // menu did meanwhile.
  EXPECT_EQ(host.out().find("[tray] registered again"), std::string::npos) << host.out();

  std::string log = log_text(data / "logs");
  std::size_t at = 0;
  for (const char* record : {"Application exiting, cleaning up resources...", "WAL checkpoint completed successfully",
                             "Database connection pool closed", "Database cleanup completed successfully",
                             "Cleaning up sidecar...", "Application cleanup complete"}) {
    auto found = log.find(record, at);
    ASSERT_NE(found, std::string::npos) << record << " missing, or out of order, in:\n" << log;
    at = found;
  }
  std::error_code ec;
  fs::path wal = data / "meeting_minutes.sqlite-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal, ec) == 0);
  host.close_stdin();
}
