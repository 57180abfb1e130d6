// Meeting detection through velmora-testhost on real processes: renamed copies of
// `sleep` that look like a meeting app.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "audio/pulse_test_support.h"
#include "background_recorder/settings.h"
#include "platform/processes/process_list.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/named_process.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::lists_process;
using velmora::testing::sleep_named;
using velmora::testing::unique_process_suffix;
namespace fs = std::filesystem;

// A test host sees only the processes its own test started: a meeting-like process of
// another test running beside it (here an orphan, not this test's child) is not detected.
TEST(MeetingDetectionOnTheBridge, AnotherTestsMeetingProcessIsNotSeen) {
  velmora::testing::TempDir dir;
  const std::string name = "zoom-" + unique_process_suffix();
  const auto path = sleep_named(dir, name);
  velmora::testing::ChildProcess shell({"/bin/sh", "-c", "\"$0\" 60 >/dev/null 2>&1 & echo $!", path.string()});
  ASSERT_TRUE(shell.started()) << shell.start_error();
  auto line = shell.next_stdout_line(10s);
  ASSERT_TRUE(line);
  const pid_t orphan = static_cast<pid_t>(std::stol(*line));
  struct KillAtExit {
    pid_t pid;
    ~KillAtExit() { kill(pid, SIGKILL); }
  } kill_orphan{orphan};
  (void)shell.wait(10s);
  platform::LinuxProcessList everyone;
  ASSERT_TRUE(eventually([&] { return lists_process(everyone, name); }));

  velmora::testing::TestHost host;
  // Detection runs from the start-up (enabled by default): once a scan has been made,
  // it has looked at a process table that held the other test's process.
  core::Json status;
  ASSERT_TRUE(eventually(
      [&] {
        status = host.invoke("main", "get_meeting_detection_status")["ok"];
        return status["last_scan_at"].is_string();
      },
      30s));
  EXPECT_EQ(status["is_running"], true);
  EXPECT_EQ(status["raw_detected_apps"], core::Json::array()) << status.dump();
  EXPECT_EQ(status["platform"], "linux") << status.dump();
}

TEST(MeetingDetectionOnTheBridge, OffersARunningZoomProcess) {
  velmora::testing::TempDir dir;
  const std::string name = "zoom-" + unique_process_suffix();

  velmora::testing::TestHost::Options options;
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
  while (!offer && std::chrono::steady_clock::now() < deadline) {
    auto e = events->next(5s);
    if (e && e->name == "meeting-detected") offer = e;
  }
  ASSERT_TRUE(offer) << host.output();
  EXPECT_EQ(offer->data["platform"], "Zoom");
  EXPECT_EQ(offer->data["suggested_meeting_name"], "Zoom Meeting");
  auto apps = offer->data["apps"];
  EXPECT_NE(std::find(apps.begin(), apps.end(), name), apps.end()) << apps.dump();

  auto status = host.invoke("main", "get_meeting_detection_status")["ok"];
  EXPECT_EQ(status["is_running"], true);
  EXPECT_EQ(status["prompt_visible"], true);
  EXPECT_EQ(status["platform"], "Zoom");
  auto raw = status["raw_detected_apps"];
  EXPECT_NE(std::find(raw.begin(), raw.end(), name), raw.end()) << raw.dump();
  // The recording prompt may ask for the status, never for the settings.
  EXPECT_EQ(host.invoke("recording-prompt", "get_meeting_detection_status")["ok"]["platform"], "Zoom");
  EXPECT_EQ(host.invoke("recording-prompt", "dismiss_recording_prompt", {{"promptKey", offer->data["prompt_key"]}})
                .dump(),
            R"({"ok":null})");
  EXPECT_EQ(host.invoke("main", "stop_meeting_detection").dump(), R"({"ok":null})");
  zoom.send_signal(SIGKILL);
}

// A user's sequence on the virtual devices: a meeting app runs, the prompt's recording
// is accepted and then stopped from the main window; the meeting app ends, and a
// recording started from the main window afterwards is nobody's meeting: no automatic
// stop is scheduled for it, and it still records once the grace has passed.
TEST(MeetingDetectionOnTheBridge, AStopFromTheMainWindowLeavesTheNextRecordingAlone) {
  if (!velmora::testing::shared_pulse_available()) {
    GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  }
  velmora::testing::TempDir dir;
  velmora::testing::PulseClientEnv client_env{dir};
  velmora::testing::TestHost::Options options;
  options.before_start = [](const fs::path& data_dir) {
    auto settings = default_background_recording_settings();
    settings.meeting_detection_poll_seconds = 1;
    settings.auto_stop_grace_seconds = 5;
    velmora::testing::write_file(data_dir / kSettingsStoreFile, core::Json{{"settings", settings}}.dump());
  };
  velmora::testing::TestHost host(velmora::testing::pulse_host_options(dir, options));
  auto status = [&] { return host.invoke("main", "get_meeting_detection_status")["ok"]; };
  // The next scan after the one `seen` reported, by the scan time.
  auto next_scan = [&](const core::Json& seen) {
    core::Json now;
    EXPECT_TRUE(eventually(
        [&] {
          now = status();
          return now["last_scan_at"].is_string() && now["last_scan_at"] != seen["last_scan_at"];
        },
        30s));
    return now;
  };

  velmora::testing::ChildProcess zoom({sleep_named(dir, "zoom-" + unique_process_suffix()).string(), "60"});
  ASSERT_TRUE(zoom.started()) << zoom.start_error();
  ASSERT_TRUE(eventually([&] { return status()["prompt_visible"] == true; }, 30s)) << host.output();
  ASSERT_EQ(host.invoke("recording-prompt", "accept_recording_prompt").dump(), R"({"ok":null})") << host.output();
  EXPECT_EQ(host.invoke("main", "get_recording_meeting_name")["ok"], "Zoom Meeting");
  // A cycle that sees the recording with its meeting.
  (void)next_scan(next_scan(status()));
  ASSERT_EQ(host.invoke("main", "stop_recording", {{"args", {{"save_path", (dir / "saved" / "meeting.json").string()}}}})
                .dump(),
            R"({"ok":null})");
  zoom.send_signal(SIGKILL);
  (void)zoom.wait(10s);
  ASSERT_TRUE(eventually([&] { return status()["raw_detected_apps"] == core::Json::array(); }, 30s));

  ASSERT_EQ(host.invoke("main", "start_recording_default").dump(), R"({"ok":null})");
  // The first cycle that sees this recording without a meeting would schedule the stop.
  auto seen = next_scan(next_scan(status()));
  EXPECT_EQ(seen["auto_stop_pending"], false) << seen.dump();
  EXPECT_EQ(seen["rejection_reason"], "No audible apps detected") << seen.dump();
  // Past the grace (5 s) and a cycle more, it still records.
  const auto until = std::chrono::steady_clock::now() + 7s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(host.invoke("main", "is_recording"), core::Json({{"ok", true}})) << host.output();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(host.output().find("Auto-stopping detected meeting recording after grace period"), std::string::npos);
  EXPECT_EQ(host.invoke("main", "stop_recording_and_finalize").dump(), R"({"ok":null})");
}

}  // namespace
}  // namespace velmora::background_recorder
