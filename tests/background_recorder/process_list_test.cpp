// Real processes: renamed copies of `sleep` in the Linux process list, and a Zoom-like
// one offered for recording through velmora-testhost.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "background_recorder/settings.h"
#include "core/random.h"
#include "platform/processes/process_list.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
namespace fs = std::filesystem;

// Puts real processes into the system's process table under chosen names and checks that they are
// found there. The helpers build a name, copy the `sleep` binary to it and look the name up in a
// list. The first test starts and ends such children and reads the process list directly. The
// second runs one beside a test host, follows the detection event it causes, then checks the
// host's status and answers the prompt. Appearing and disappearing take time, so those checks poll
// with a limit.
std::string unique_suffix() {
  std::string out;
  // The two-digit format keeps leading zeros, so four bytes always make eight characters (0x0a
  // gives "0a").
  for (auto byte : core::random_bytes(4)) out += fmt::format("{:02x}", byte);
  return out;
}

// A copy of `sleep` named `name` in `dir`.
fs::path sleep_named(const velmora::testing::TempDir& dir, const std::string& name) {
  fs::path source = fs::exists("/usr/bin/sleep") ? fs::path("/usr/bin/sleep") : fs::path("/bin/sleep");
  auto target = dir.path() / name;
  // Without an overwrite option the copy fails on an existing target, so each name can be used
  // once per folder.
  fs::copy_file(source, target);
  fs::permissions(target, fs::perms::owner_all);
  return target;
}

// A list that could not be read gives false, the same answer as a name that is absent.
bool listed(platform::ProcessList& list, const std::string& name) {
  auto names = list.process_names();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

TEST(LinuxProcessList, SeesRenamedProcessesByTheirFullNamesUntilTheyEnd) {
  velmora::testing::TempDir dir;
  const std::string suffix = unique_suffix();
  // Linux cuts a process's short name to 15 characters. The first name has 13 and the second
  // exactly 15, while the third has 28 and is found only if the list gets the full name from
  // elsewhere.
  const std::string names[] = {"zoom-" + suffix, "teams-for-linux", "zoom-" + suffix + "-meeting-client"};
  std::vector<std::unique_ptr<velmora::testing::ChildProcess>> children;
  for (const auto& name : names) {
    children.push_back(std::make_unique<velmora::testing::ChildProcess>(
        std::vector<std::string>{sleep_named(dir, name).string(), "60"}));
    ASSERT_TRUE(children.back()->started()) << children.back()->start_error();
  }
  platform::LinuxProcessList list;
  for (const auto& name : names) EXPECT_TRUE(eventually([&] { return listed(list, name); })) << name;
  for (auto& child : children) {
    // A killed child stays in the process table until its parent collects it, so each one is
    // waited for before its absence is checked.
    child->send_signal(SIGKILL);
    (void)child->wait(10s);
  }
  for (const auto& name : names) {
    if (name == "teams-for-linux") continue;  // another test may run one too
    EXPECT_TRUE(eventually([&] { return !listed(list, name); })) << name;
  }
  // A folder that is not a process table.
  EXPECT_FALSE(platform::LinuxProcessList(dir.path() / "missing").process_names());
}

TEST(MeetingDetectionOnTheBridge, OffersARunningZoomProcess) {
  velmora::testing::TempDir dir;
  const std::string name = "zoom-" + unique_suffix();

  velmora::testing::TestHost::Options options;
  // The settings must be on disk before the host starts, because detection begins with it.
  options.before_start = [](const fs::path& data_dir) {
    auto settings = default_background_recording_settings();
    settings.meeting_detection_poll_seconds = 1;
    velmora::testing::write_file(data_dir / kSettingsStoreFile, core::Json{{"settings", settings}}.dump());
  };
  velmora::testing::TestHost host(options);
  auto events = host.events("main");
  ASSERT_TRUE(events);
  // Detection already runs from the start-up (the stored settings enable it); the meeting
  // begins once the page listens, and starting detection again makes no second task.
  velmora::testing::ChildProcess zoom({sleep_named(dir, name).string(), "60"});
  ASSERT_TRUE(zoom.started()) << zoom.start_error();
  ASSERT_EQ(host.invoke("main", "start_meeting_detection").dump(), R"({"ok":null})");

  std::optional<velmora::testing::SseEvent> offer;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Other events are skipped and an empty wait just tries again. A last wait begun shortly before
  // the deadline can stretch the loop to about 35 s.
  while (!offer && std::chrono::steady_clock::now() < deadline) {
    auto e = events->next(5s);
    if (e && e->name == "meeting-detected") offer = e;
  }
  ASSERT_TRUE(offer) << host.output();
  EXPECT_EQ(offer->data["platform"], "Zoom");
  EXPECT_EQ(offer->data["suggested_meeting_name"], "Zoom Meeting");
  auto apps = offer->data["apps"];
  // Searched for rather than compared whole, so other entries do not matter.
  EXPECT_NE(std::find(apps.begin(), apps.end(), name), apps.end()) << apps.dump();

  auto status = host.invoke("main", "get_meeting_detection_status")["ok"];
  EXPECT_EQ(status["is_running"], true);
  EXPECT_EQ(status["prompt_visible"], true);
  EXPECT_EQ(status["platform"], "Zoom");
  auto raw = status["raw_detected_apps"];
  EXPECT_NE(std::find(raw.begin(), raw.end(), name), raw.end()) << raw.dump();
  // The recording prompt may ask for the status, never for the settings.
  EXPECT_EQ(host.invoke("recording-prompt", "get_meeting_detection_status")["ok"]["platform"], "Zoom");
  // The key comes from the received event, so the dismissal names the very prompt that was
  // offered.
  EXPECT_EQ(host.invoke("recording-prompt", "dismiss_recording_prompt", {{"promptKey", offer->data["prompt_key"]}})
                .dump(),
            R"({"ok":null})");
  EXPECT_EQ(host.invoke("main", "stop_meeting_detection").dump(), R"({"ok":null})");
  zoom.send_signal(SIGKILL);
}

}  // namespace
}  // namespace velmora::background_recorder
