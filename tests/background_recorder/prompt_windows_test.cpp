// The small windows on the fake window layer: where they land, what they are made
// with, the stop prompt's announcement and the recording tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "background_recorder/prompt_windows.h"
#include "rig.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;
using platform::PhysicalPosition;
using testing::Rig;

// Checks the small windows' behaviour against a fake window layer, with a clock the tests move by
// hand. The placement tests pin the arithmetic and the choice of monitor. The widget tests cover
// creation, showing again, and which failures reach the caller. The stop prompt and tracking tests
// follow the state shared by both functions: tracking notes when a recording was first seen, the
// prompt turns that into minutes for its event, and tracking withdraws the prompt once the
// recording ends. Each test builds its own rig, so recorded calls, events and injected failures do
// not carry over.
struct PlacementCase {
  const char* name;
  Monitor monitor;
  double width, height;
  PhysicalPosition expected;
};

TEST(BottomCenterPlacement, PlacesByTheMonitorsWholeArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Size and the 28 pixel margin are scaled first, then the window is centred. At 1.5 the widget
  // is 378x96 with a margin of 42, so x = (2560 - 378) / 2 = 1091 and y = 1440 - 96 - 42 = 1302.
  // An offset that would be negative becomes 0 before the monitor's origin is added: 200 - 252 on
  // the narrow monitor leaves x at 100. At 1.25 a size of 2 becomes 2.5 and rounds to 3. A size
  // that is not a number counts as 0, and a huge one ends at the monitor's corner.
  const PlacementCase cases[] = {
      {"widget, 1920x1080 at 1.0", {1.0, 0, 0, 1920, 1080}, 252, 64, {834, 988}},
      {"prompt, 1920x1080 at 1.0", {1.0, 0, 0, 1920, 1080}, 340, 84, {790, 968}},
      {"widget, 2560x1440 at 1.5", {1.5, 0, 0, 2560, 1440}, 252, 64, {1091, 1302}},
      {"monitor right of another", {1.0, 1920, 0, 1920, 1080}, 252, 64, {1920 + 834, 988}},
      {"narrow monitor", {1.0, 100, 50, 200, 1080}, 252, 64, {100, 50 + 988}},
      {"short monitor", {1.0, 0, 0, 1920, 60}, 252, 64, {834, 0}},
      {"half rounds away from zero", {1.25, 0, 0, 1000, 1000}, 2, 2, {(1000 - 3) / 2, 1000 - (3 + 35)}},
      {"size not a number", {1.0, 0, 0, 1000, 1000}, nan, nan, {500, 1000 - 28}},
      {"huge size", {1.0, 0, 0, 1000, 1000}, 1e300, 1e300, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bottom_center_position(c.monitor, c.width, c.height), c.expected) << c.name;
  }
}

// Goes through the fallbacks in order on one window: no monitor at all, only a primary one, then
// both. Having no monitor counts as success, while a failed lookup is an error.
TEST(BottomCenterPlacement, UsesTheWindowsMonitorThenThePrimaryOne) {
  Rig rig({"main", "w"});
  auto& windows = *rig.windows;
  ASSERT_TRUE(position_window_bottom_center(windows, "w", 252, 64));
  EXPECT_FALSE(windows.window("w")->position) << "no monitor: the window stays where it is";
  windows.set_monitors(std::nullopt, Monitor{1.0, 0, 0, 1920, 1080});
  ASSERT_TRUE(position_window_bottom_center(windows, "w", 252, 64));
  EXPECT_EQ(windows.window("w")->position, (PhysicalPosition{834, 988}));
  // The two monitors would give different places, so the result shows which was used: 1920 + (1280
  // - 252) / 2 = 2434 belongs to the window's own.
  windows.set_monitors(Monitor{1.0, 1920, 0, 1280, 800}, Monitor{1.0, 0, 0, 1920, 1080});
  ASSERT_TRUE(position_window_bottom_center(windows, "w", 252, 64));
  EXPECT_EQ(windows.window("w")->position, (PhysicalPosition{1920 + 514, 708}));
  // The window still has its own monitor here, yet a failing lookup of the primary one fails the
  // whole call.
  windows.fail_operation("primary_monitor", "display gone");
  auto failed = position_window_bottom_center(windows, "w", 252, 64);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "display gone");
}

TEST(RecorderWidget, IsMadeWithTheFloatingAttributesAndKeepsAMovedPlace) {
  Rig rig;
  // With no primary monitor set, the place checked below can only come from the window's current
  // monitor.
  rig.windows->set_monitors(Monitor{1.0, 0, 0, 1280, 800}, std::nullopt);
  ASSERT_TRUE(show_recorder_widget_window(rig.app));
  auto widget = rig.windows->window(kRecorderWidgetLabel);
  ASSERT_TRUE(widget && widget->config);
  const auto& config = *widget->config;
  EXPECT_EQ(config.page, "recorder-widget.html");
  EXPECT_EQ(config.title, "Velmora Recorder");
  EXPECT_EQ(config.size.width, 252);
  EXPECT_EQ(config.size.height, 64);
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.shadow);
  EXPECT_TRUE(config.transparent);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_FALSE(config.always_on_bottom);
  EXPECT_FALSE(config.focus);
  EXPECT_TRUE(config.focusable);
  EXPECT_TRUE(config.visible);
  EXPECT_TRUE(config.visible_on_all_workspaces);
  EXPECT_TRUE(config.skip_taskbar);
  // Both layers need a clear background: an opaque window or web view would fill the area around
  // the widget's drawing.
  EXPECT_EQ(widget->background->alpha, 0);
  EXPECT_EQ(widget->webview_background->alpha, 0);
  // (1280 - 252) / 2 = 514 and 800 - 64 - 28 = 708.
  EXPECT_EQ(widget->position, (PhysicalPosition{514, 708}));

  // Moved by the user, hidden, shown again: it stays where the user put it.
  ASSERT_TRUE(rig.windows->set_position(kRecorderWidgetLabel, {10, 20}));
  ASSERT_TRUE(hide_window_by_label(rig.app, kRecorderWidgetLabel));
  EXPECT_FALSE(rig.windows->window(kRecorderWidgetLabel)->visible);
  // The window already exists, so this call must show it again without placing it. Placing belongs
  // to creation for the widget, but to each showing for the prompt below.
  ASSERT_TRUE(show_recorder_widget_window(rig.app));
  EXPECT_TRUE(rig.windows->window(kRecorderWidgetLabel)->visible);
  EXPECT_EQ(rig.windows->window(kRecorderWidgetLabel)->position, (PhysicalPosition{10, 20}));

  // A prompt goes back to the bottom centre.
  show_recording_prompt_window(rig.app);
  ASSERT_TRUE(rig.windows->set_position(kRecordingPromptLabel, {10, 20}));
  show_recording_prompt_window(rig.app);
  // (1280 - 340) / 2 = 470 and 800 - 84 - 28 = 688.
  EXPECT_EQ(rig.windows->window(kRecordingPromptLabel)->position, (PhysicalPosition{470, 688}));
}

TEST(RecorderWidget, ReportsOnlyAFailedShowOrCreation) {
  Rig rig;
  EXPECT_TRUE(hide_window_by_label(rig.app, kRecorderWidgetLabel)) << "never created";
  // Injected failures add up within this rig, so the later calls run with the earlier ones still
  // set.
  rig.windows->fail_operation("set_background_color", "no colour");
  rig.windows->fail_operation("current_monitor", "no monitor");
  EXPECT_TRUE(show_recorder_widget_window(rig.app)) << "colour and place are warnings";
  // Two operations fail in the next call, and the error returned must be that of the show, not of
  // the workspaces.
  rig.windows->fail_operation("set_visible_on_all_workspaces", "no workspaces");
  rig.windows->fail_operation("show", "cannot show");
  auto shown = show_recorder_widget_window(rig.app);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "cannot show");
  rig.windows->fail_operation("hide", "cannot hide");
  auto hidden = hide_window_by_label(rig.app, kRecorderWidgetLabel);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "cannot hide");

  // A fresh rig is needed: the first one already holds the widget, so showing it there would not
  // reach creation.
  Rig failing;
  failing.windows->fail_operation("create", "label taken");
  auto made = show_recorder_widget_window(failing.app);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "label taken");
}

// The order matters to a page that reacts to the event by asking for the status: it must find the
// prompt already marked as visible.
TEST(StopPrompt, UpdatesTheStatusThenAnnouncesThenShows) {
  Rig rig;
  // At the moment of the event: is the status already set, and has any window call been made?
  std::optional<bool> status_at_event;
  std::optional<std::size_t> window_calls_at_event;
  // Both values are captured inside the listener, since after the call the order could no longer
  // be seen. They stay empty if the event never comes, which fails the comparisons below.
  rig.events->listen("stop-recording-prompt-updated", [&](const core::Json&) {
    status_at_event = rig.state->status.get().stop_prompt_visible;
    window_calls_at_event = rig.windows->calls().size();
  });
  show_stop_recording_prompt(rig.app, "Meeting ended");
  EXPECT_EQ(status_at_event, true);
  EXPECT_EQ(window_calls_at_event, 0u);
  auto status = rig.state->status.get();
  EXPECT_TRUE(status.stop_prompt_visible);
  EXPECT_EQ(status.stop_prompt_reason, "Meeting ended");
  auto updates = rig.events->events_named("stop-recording-prompt-updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].window) << "sent to every window";
  // No recording was tracked in this rig, so the minutes are 0 rather than left out.
  EXPECT_EQ(core::dump_json(updates[0].payload), R"({"reason":"Meeting ended","recording_minutes":0})");
  auto calls = rig.windows->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "create stop-recording-prompt");
  EXPECT_EQ(rig.windows->window(kStopRecordingPromptLabel)->config->title, "Stop recording?");
}

TEST(StopPrompt, AnnouncesWholeMinutesSinceTheRecordingWasFirstSeen) {
  struct Case {
    std::chrono::seconds elapsed;
    std::uint64_t minutes;
  };
  // Minutes are cut down, not rounded: 59 min 59 s is 3599 s and still gives 59.
  for (auto c : {Case{0s, 0}, Case{59s, 0}, Case{60s, 1}, Case{59min + 59s, 59}, Case{90min, 90}}) {
    Rig rig;
    // This first sighting sets the start time, so it has to come before the clock is advanced.
    update_recording_tracking(rig.app, true, false);
    rig.clock->advance(c.elapsed);
    show_stop_recording_prompt(rig.app, "r");
    auto updates = rig.events->events_named("stop-recording-prompt-updated");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload["recording_minutes"], c.minutes) << c.elapsed.count() << " s";
  }
}

// The status and the event come before any window work and are not taken back when that work
// fails.
TEST(StopPrompt, WindowFailuresLeaveTheStatusSayingItIsShown) {
  Rig rig;
  rig.windows->fail_with("the window system is gone");
  show_stop_recording_prompt(rig.app, "r");
  EXPECT_TRUE(rig.state->status.get().stop_prompt_visible);
  EXPECT_EQ(rig.events->events_named("stop-recording-prompt-updated").size(), 1u);
}

TEST(RecordingTracking, NotesTheRecordingAndWithdrawsTheStopPromptWhenItEnds) {
  Rig rig;
  rig.clock->advance(5s);
  update_recording_tracking(rig.app, true, false);
  // Kept to show that later cycles do not move the start, which would make the announced minutes
  // too small.
  const auto first_seen = rig.state->recording_started_at.get();
  ASSERT_TRUE(first_seen);
  EXPECT_FALSE(rig.state->meeting_seen_during_recording.get()) << "no meeting found";
  rig.clock->advance(5s);
  update_recording_tracking(rig.app, true, true);
  EXPECT_EQ(rig.state->recording_started_at.get(), first_seen) << "kept from the first cycle";
  EXPECT_TRUE(rig.state->meeting_seen_during_recording.get());
  update_recording_tracking(rig.app, true, false);
  EXPECT_TRUE(rig.state->meeting_seen_during_recording.get()) << "a cycle without a meeting leaves it";

  show_stop_recording_prompt(rig.app, "Meeting ended");
  // Set by hand so that the clearing checked below has a value to remove.
  rig.state->last_reminder_at.set(rig.clock->steady_now());
  ASSERT_TRUE(rig.windows->window(kStopRecordingPromptLabel)->visible);
  // The end of the recording resets everything kept for it, so the next one starts with no old
  // start time, reminder or meeting.
  update_recording_tracking(rig.app, false, false);
  EXPECT_FALSE(rig.state->recording_started_at.get());
  EXPECT_FALSE(rig.state->last_reminder_at.get());
  EXPECT_FALSE(rig.state->meeting_seen_during_recording.get());
  auto status = rig.state->status.get();
  EXPECT_FALSE(status.stop_prompt_visible);
  EXPECT_FALSE(status.stop_prompt_reason);
  EXPECT_FALSE(rig.windows->window(kStopRecordingPromptLabel)->visible);

  // Without a shown stop prompt nothing is hidden.
  auto before = rig.windows->calls().size();
  // The status no longer says the prompt is visible, so a repeated idle cycle must make no window
  // call at all.
  update_recording_tracking(rig.app, false, false);
  EXPECT_EQ(rig.windows->calls().size(), before);
}

}  // namespace
}  // namespace velmora::background_recorder
