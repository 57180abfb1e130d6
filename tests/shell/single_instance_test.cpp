// One copy per user: a second `velmora` hands over to the running shell and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using velmora::testing::ChildOptions;
using velmora::testing::ChildProcess;
using testing::ShellHarness;
namespace fs = std::filesystem;

// The test process itself plays the running copy, with a hidden window, and launches the real
// program as a child on the same private bus. The child must end by itself, while its file
// argument and a request to show the window arrive in this process.
TEST(SingleInstance, ASecondCopyHandsOverAndTheHiddenWindowShowsAgain) {
  velmora::testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // This process is the running copy, on the private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  std::string why;
  ShellHarness::Options harness_options;
  harness_options.single_instance = true;
  auto* harness = ShellHarness::start(harness_options, &why);
  if (!harness) GTEST_SKIP() << "no display: " << why;
  ASSERT_TRUE(harness->open("main", "index.html", /*visible=*/false));
  ASSERT_FALSE(harness->shell().geometry("main")->visible);

  // The second copy gets empty home and data folders of its own, so the checks for emptiness below
  // would show a file it left behind.
  velmora::testing::TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "data");
  auto options = bus.on_this_bus();
  options.env["HOME"] = (dir / "home").string();
  options.env["XDG_DATA_HOME"] = (dir / "data").string();
  // With this unset, configuration falls back to .config under HOME, which is one of the folders
  // checked.
  options.unset_env = {"XDG_CONFIG_HOME"};
  ChildProcess second({VELMORA_PROGRAM_PATH, "/some/file.m4a"}, options);
  ASSERT_TRUE(second.started()) << second.start_error();
  auto result = second.wait(30s);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(dir / "data")) << "the second copy made no state and no logs";
  EXPECT_TRUE(fs::is_empty(dir / "home"));

  EXPECT_EQ(harness->second_launches(), std::vector<std::string>{"/some/file.m4a"});
  // The window may show a little after the child has ended, so its state is polled every 50 ms for
  // up to 10 s.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!harness->shell().geometry("main")->visible && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(harness->shell().geometry("main")->visible);
}

}  // namespace
}  // namespace velmora
