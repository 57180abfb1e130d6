// The bridge's event streams: routing by window, order, and a bounded buffer per stream.
#include "hosts/bridge/event_hub.h"

#include <gtest/gtest.h>

#include "command_harness.h"

namespace velmora::platform::bridge {
namespace {

using namespace std::chrono_literals;

// Checks how the hub fans events out to per-window streams: the tests subscribe, emit, then drain.
// This helper polls with a zero timeout, so it takes what is already buffered and stops at the
// first empty answer; emission must therefore come first. Joining name and data into one string
// lets a single comparison cover routing, order and payload.
std::vector<std::string> drain(EventSubscription& s) {
  std::vector<std::string> names;
  while (auto e = s.next(0ms)) names.push_back(e->name + " " + e->data);
  return names;
}

TEST(BridgeEventHub, RoutesByWindowInEmissionOrder) {
  BridgeEventHub hub;
  auto main1 = hub.subscribe("main");
  auto main2 = hub.subscribe("main");
  auto widget = hub.subscribe("recorder-widget");
  ASSERT_TRUE(hub.emit("recording-started", core::Json{{"b", 1}, {"a", 2}}));
  ASSERT_TRUE(hub.emit_to("recorder-widget", "audio-levels", 0.5));
  ASSERT_TRUE(hub.emit_to("main", "transcript-update", "x"));
  EXPECT_FALSE(hub.emit("bad name", nullptr));
  // The payload was built with b before a and must come out that way; sorted keys would fail here.
  const std::vector<std::string> expected_main = {R"(recording-started {"b":1,"a":2})", R"(transcript-update "x")"};
  EXPECT_EQ(drain(*main1), expected_main);
  EXPECT_EQ(drain(*main2), expected_main);
  EXPECT_EQ(drain(*widget), (std::vector<std::string>{R"(recording-started {"b":1,"a":2})", "audio-levels 0.5"}));
}

TEST(BridgeEventHub, StreamsOfWindowsTheRuleRefusesGetNothing) {
  BridgeEventHub hub(16, [](std::string_view window) { return window == "main" || window == "recorder-widget"; });
  auto main = hub.subscribe("main");
  auto widget = hub.subscribe("recorder-widget");
  auto stranger = hub.subscribe("visitor");
  ASSERT_TRUE(hub.emit("recording-started", nullptr));
  // Emitting to a refused window still returns true; only delivery is withheld, and the stream
  // stays counted as open.
  ASSERT_TRUE(hub.emit_to("visitor", "for-visitor", 1));
  ASSERT_TRUE(hub.emit_to("recorder-widget", "audio-levels", 2));
  EXPECT_EQ(drain(*main), std::vector<std::string>{"recording-started null"});
  EXPECT_EQ(drain(*widget), (std::vector<std::string>{"recording-started null", "audio-levels 2"}));
  EXPECT_TRUE(drain(*stranger).empty());
  EXPECT_EQ(hub.open_streams(), 3u);
}

TEST(BridgeEventHub, SlowStreamDropsItsOldestEventsAndWarns) {
  commands::test::LogCapture log;
  BridgeEventHub hub(3);
  auto slow = hub.subscribe("main");
  auto other = hub.subscribe("main");
  // Five ticks go into buffers of three with nobody reading: 0 and 1 are pushed out, 2 to 4 stay,
  // and each stream counts its own two drops.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(hub.emit("tick", i));
  EXPECT_EQ(drain(*slow), (std::vector<std::string>{"tick 2", "tick 3", "tick 4"}));
  EXPECT_EQ(slow->dropped(), 2u);
  EXPECT_EQ(other->dropped(), 2u);
  EXPECT_FALSE(log.lines_containing("Event stream of window 'main' is full").empty());
}

TEST(BridgeEventHub, ClosedAndDroppedStreamsGetNothing) {
  BridgeEventHub hub;
  auto open = hub.subscribe("main");
  auto closed = hub.subscribe("main");
  { auto gone = hub.subscribe("main"); }
  closed->close();
  // Three were opened: one ended with its scope and one by close(), which leaves one.
  EXPECT_EQ(hub.open_streams(), 1u);
  ASSERT_TRUE(hub.emit("x", nullptr));
  EXPECT_EQ(drain(*open).size(), 1u);
  EXPECT_FALSE(closed->next(0ms));
  hub.close_all();
  EXPECT_TRUE(open->closed());
  EXPECT_EQ(hub.open_streams(), 0u);
}

}  // namespace
}  // namespace velmora::platform::bridge
