// Background start and stop through velmora-testhost on the test services' virtual
// devices, as the main window and the recorder widget call them.
#include <gtest/gtest.h>

#include "audio/pulse_test_support.h"
#include "support/testhost.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Tells whether the name occurs at all, not how often or in which place.
bool has_event(const std::vector<velmora::testing::SseEvent>& events, std::string_view name) {
  for (const auto& e : events) {
    if (e.name == name) return true;
  }
  return false;
}

TEST(BackgroundRecordingOnTheBridge, StartsFromMainStopsFromTheWidgetAndTellsMainOnly) {
  if (!velmora::testing::shared_pulse_available()) {
    GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  }
  // Declared before the host because locals are destroyed in reverse order: the host goes first,
  // then the folder it works in.
  velmora::testing::TempDir dir;
  velmora::testing::PulseClientEnv client_env{dir};
  velmora::testing::TestHost host(velmora::testing::pulse_host_options(dir));
  // Both streams are opened before anything starts, so that no early event is missed.
  auto main_events = host.events("main");
  auto widget_events = host.events("recorder-widget");
  ASSERT_TRUE(main_events && widget_events);

  // Each command has its own list of windows: the widget may stop a recording but not start one,
  // and the recording prompt, tried near the end, may not stop one.
  EXPECT_EQ(host.invoke("recorder-widget", "start_recording_default").dump(),
            R"({"err":"This command is not available in this window"})");
  EXPECT_EQ(host.invoke("main", "get_meeting_detection_status")["ok"]["platform"], "linux");

  ASSERT_EQ(host.invoke("main", "start_recording_default").dump(), R"({"ok":null})");
  auto started = main_events->until("recording-started", 60s);
  // The wait can also end without the event, so its presence is checked separately.
  ASSERT_TRUE(has_event(started, "recording-started"));
  EXPECT_EQ(host.invoke("main", "is_recording"), Json({{"ok", true}}));
  auto name = host.invoke("main", "get_recording_meeting_name")["ok"];
  ASSERT_TRUE(name.is_string());
  // rfind from position 0 tests for a prefix. The rest of the name is the time of the start, which
  // the test cannot know exactly.
  EXPECT_EQ(name.get<std::string>().rfind("Meeting ", 0), 0u) << name;
  // A second start while recording starts nothing and answers null.
  EXPECT_EQ(host.invoke("main", "start_recording_default").dump(), R"({"ok":null})");

  ASSERT_EQ(host.invoke("recorder-widget", "stop_recording_and_finalize").dump(), R"({"ok":null})");
  auto stopped = main_events->until("recording-stop-complete");
  // The list runs up to the completion event, so finding "recording-stopped" in it and the
  // completion last proves their order.
  ASSERT_TRUE(has_event(stopped, "recording-stopped"));
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back().name, "recording-stop-complete");
  EXPECT_EQ(stopped.back().data, true);
  EXPECT_EQ(host.invoke("main", "is_recording"), Json({{"ok", false}}));

  // The widget saw the recording's own events, never the main window's completion.
  auto widget_seen = widget_events->until("recording-stopped", 20s);
  ASSERT_TRUE(has_event(widget_seen, "recording-started"));
  // A wrongly sent event could still arrive late, so the loop below goes on reading until a second
  // passes without one.
  EXPECT_FALSE(has_event(widget_seen, "recording-stop-complete"));
  while (auto e = widget_events->next(1s)) EXPECT_NE(e->name, "recording-stop-complete");

  // Nothing runs: the stop only warns.
  EXPECT_EQ(host.invoke("main", "stop_recording_and_finalize").dump(), R"({"ok":null})");
  // The answer is the same null as for a real stop, so the host's output is what shows that the
  // request was ignored.
  EXPECT_TRUE(host.wait_for_output("Ignoring background stop request because no recording is active"));
  EXPECT_EQ(host.invoke("recording-prompt", "stop_recording_and_finalize").dump(),
            R"({"err":"This command is not available in this window"})");
  EXPECT_EQ(host.invoke("main", "hide_recorder_widget").dump(), R"({"ok":null})");
}

}  // namespace
}  // namespace velmora::background_recorder
