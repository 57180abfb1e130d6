// Background start and stop on fakes: a recording control that can fail or hold its
// stop, the fake window layer, counting tray and notification fakes.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "audio/log_capture.h"
#include "background_recorder/background_start_stop.h"
#include "background_recorder/prompt_windows.h"
#include "core/time_format.h"
#include "rig.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

// Passed to each warning count below, so logging under another target means changing this as well.
constexpr const char* kStartStopTestTarget = "app_lib::background_recorder";

// Puts a recording that the recording prompt started, with its detection, into the rig.
void prompt_started_recording(Rig& rig) {
  rig.control->set_recording(true);
  // The key taken at the start differs on purpose from the detection's own prompt_key, "zoom:zoom
  // workplace". A finished stop must cool down both, which is why the cases expect two keys.
  rig.state->detected_recording_key.set("zoom:zoom");
  auto status = rig.state->status.lock();
  status->last_detection = MeetingDetection{"Zoom", {"Zoom Workplace"}, "Zoom is doing audio IO", 0.95f,
                                            "zoom:zoom workplace", "Zoom Meeting"};
  // These four fields begin as false or null, so they are filled here. Otherwise the checks that a
  // stop clears them would pass without any clearing.
  status->auto_stop_pending = true;
  status->auto_stop_deadline = "2026-01-01T00:01:30Z";
  status->stop_prompt_visible = true;
  status->stop_prompt_reason = "gone";
}

// One row is one stop on a fresh rig: arrange prepares the fakes, and the other fields say what
// must be seen afterwards.
struct StopCase {
  const char* name;
  std::function<void(Rig&)> arrange;
  std::optional<std::string> error;      // the answer: nothing for null
  std::size_t shutdowns;                 // shutdown calls
  // Counts attempts, so a notification that fails is counted too.
  std::size_t stopped_notifications;
  bool stop_complete_sent;               // to "main"
  // In key order, because the loop that collects them walks a sorted map: "zoom:zoom" comes before
  // "zoom:zoom workplace".
  std::vector<std::string> cooling;      // keys cooling down just after the stop
  std::size_t tray_refreshes;
  std::vector<const char*> warnings;
};

// Read together, the failing cases give the order of the steps: shutdown, notification, event to
// "main", then cool-downs and tray. A failed shutdown leaves out all that follows. A failed send
// comes after the notification but before the cool-downs and the tray. A missing window or a
// failed notification is only a warning, and the stop goes on.
TEST(BackgroundStop, StopsDrivesTheFollowUpsAndCoolsTheMeetingDown) {
  const StopCase cases[] = {
      {"prompt-started recording", prompt_started_recording, std::nullopt, 1, 1, true,
       {"zoom:zoom", "zoom:zoom workplace"}, 1, {}},
      {"tray recording without a detection", [](Rig& r) { r.control->set_recording(true); }, std::nullopt, 1, 1,
       true, {}, 1, {}},
      {"no recording", [](Rig&) {}, std::nullopt, 0, 0, false, {}, 1,
       {"Ignoring background stop request because no recording is active"}},
      {"recording control fails",
       [](Rig& r) {
         // The detection is set up so that there are keys to cool down. The empty list then shows
         // that the failure cut the stop short, not that there was nothing to do.
         prompt_started_recording(r);
         r.control->fail_shutdown("Failed to stop recording: disk full");
       },
       "Failed to stop recording: disk full", 1, 0, false, {}, 0, {}},
      {"main window missing",
       [](Rig& r) {
         prompt_started_recording(r);
         // A layer made with no windows has no "main" to send to. It must also be installed in the
         // app's holder, since changing rig.windows alone would leave the app on the old layer.
         r.windows = std::make_shared<platform::FakeWindowLayer>(std::vector<std::string>{});
         r.app.state.get<platform::WindowLayerHolder>()->install(r.windows);
       },
       std::nullopt, 1, 1, false, {"zoom:zoom", "zoom:zoom workplace"}, 1,
       {"Main window was unavailable for recording-stop-complete event"}},
      {"event cannot be sent",
       [](Rig& r) {
         prompt_started_recording(r);
         // Here the window exists but the send fails, and that error becomes the answer even
         // though the recording has already stopped.
         r.events->fail_next("recording-stop-complete", "the window is closing");
       },
       "the window is closing", 1, 1, false, {}, 0, {}},
      {"notification fails",
       [](Rig& r) {
         r.control->set_recording(true);
         r.notifier->fail_with("no notification service");
       },
       std::nullopt, 1, 1, true, {}, 1, {"Failed to show recording stopped notification: no notification service"}},
      {"cool-down 0",
       [](Rig& r) {
         prompt_started_recording(r);
         auto s = default_background_recording_settings();
         // With 0 seconds the deadline equals the present moment, and a deadline equal to now is
         // no longer active, so neither key counts as cooling down.
         s.prompt_cooldown_seconds = 0;
         r.store_settings(s);
       },
       std::nullopt, 1, 1, true, {}, 1, {}},
  };
  for (const auto& c : cases) {
    velmora::testing::LogCapture log;
    Rig rig;
    c.arrange(rig);
    auto answer = finalize_background_recording(rig.app);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error();
    }
    // The flag must fall on the failing paths as well. Left raised, it would make the next stop be
    // ignored as already in progress.
    EXPECT_FALSE(rig.state->finalizing.get()) << c.name;
    // The fake keeps one save path per shutdown call, also for a call that fails, so the list
    // length is the number of calls.
    EXPECT_EQ(rig.control->save_paths().size(), c.shutdowns) << c.name;
    EXPECT_EQ(rig.notifier->stopped(), c.stopped_notifications) << c.name;
    auto complete = rig.events->events_named("recording-stop-complete");
    EXPECT_EQ(complete.size(), c.stop_complete_sent ? 1u : 0u) << c.name;
    // The size check above does not end the test when it fails, so the emptiness test is needed
    // before reading element 0.
    if (c.stop_complete_sent && !complete.empty()) {
      EXPECT_EQ(complete[0].window, "main") << c.name;
      EXPECT_EQ(complete[0].payload, true) << c.name;
    }
    std::vector<std::string> cooling;
    for (const auto& [key, deadline] : rig.state->prompt_cooldowns.get()) {
      // A key may be stored with a deadline that is already over, so being in the map is not
      // enough to count.
      if (prompt_cooldown_active(rig.state->prompt_cooldowns.get(), key, rig.clock->steady_now())) {
        cooling.push_back(key);
      }
    }
    EXPECT_EQ(cooling, c.cooling) << c.name;
    EXPECT_EQ(rig.tray->requests(), c.tray_refreshes) << c.name;
    // Each listed warning must appear exactly once. A warning that is not listed does not fail the
    // case.
    for (const char* warning : c.warnings) EXPECT_EQ(log.count("WARN", kStartStopTestTarget, warning), 1u) << c.name << ": " << warning;
    // Leaves out the failed stops and the case with no recording, for which this test makes no
    // claim about the status.
    if (!c.error && c.shutdowns == 1) {
      // A finished stop leaves the key taken and the timer and stop-prompt status cleared.
      EXPECT_FALSE(rig.state->detected_recording_key.get()) << c.name;
      auto status = rig.state->status.get();
      EXPECT_FALSE(status.auto_stop_pending) << c.name;
      EXPECT_FALSE(status.auto_stop_deadline) << c.name;
      EXPECT_FALSE(status.stop_prompt_visible) << c.name;
      EXPECT_FALSE(status.stop_prompt_reason) << c.name;
    }
  }
}

TEST(BackgroundStop, CoolDownLastsTheStoredSecondsAndTheSavePathIsInTheDataFolder) {
  Rig rig;
  prompt_started_recording(rig);
  ASSERT_TRUE(finalize_background_recording(rig.app));
  auto cooldowns = rig.state->prompt_cooldowns.get();
  EXPECT_TRUE(prompt_cooldown_active(cooldowns, "zoom:zoom", rig.clock->steady_now() + 599s));
  // The default cool-down is 600 seconds. At 599 it is still active, and at 600 the deadline is
  // reached and no longer counts.
  EXPECT_FALSE(prompt_cooldown_active(cooldowns, "zoom:zoom", rig.clock->steady_now() + 600s));
  ASSERT_EQ(rig.control->save_paths().size(), 1u);
  // The name uses the rig's clock in local time, so the expected path can be built exactly.
  EXPECT_EQ(rig.control->save_paths()[0],
            (rig.dir.path() / ("recording-" + core::format_local(rig.clock->now(), "%Y-%m-%dT%H-%M-%S") + ".wav"))
                .string());
}

TEST(BackgroundStop, TwoStopsAtOnceStopOnceAndBothAnswerNull) {
  velmora::testing::LogCapture log;
  Rig rig;
  prompt_started_recording(rig);
  // Makes the shutdown block until release(), which keeps the first stop in the middle of its
  // work.
  rig.control->hold_shutdown();
  // The async policy matters: a deferred call would not run before first.get(), and the wait below
  // would never see a held shutdown.
  auto first = std::async(std::launch::async, [&] { return finalize_background_recording(rig.app); });
  // Without this wait the second stop could get in first and be the one that is held.
  ASSERT_TRUE(rig.control->wait_for_held_shutdown(10s));
  auto second = finalize_background_recording(rig.app);
  // The second stop returns while the first is still held, so it must not wait for it. It answers
  // success and leaves just the warning.
  EXPECT_TRUE(second);
  EXPECT_EQ(log.count("WARN", kStartStopTestTarget,
                      "Ignoring background stop request because finalization is already in progress"),
            1u);
  // Must come before first.get(), which would otherwise wait on a shutdown that nobody lets go.
  rig.control->release();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(rig.control->save_paths().size(), 1u);
  EXPECT_FALSE(rig.state->finalizing.get());
}

TEST(BackgroundStop, AFailedStopLeavesTheNextOneFree) {
  Rig rig;
  prompt_started_recording(rig);
  rig.control->fail_shutdown("busy");
  EXPECT_FALSE(finalize_background_recording(rig.app));
  // Null takes the fault away again, so the second stop runs on the same, still active recording.
  rig.control->fail_shutdown(std::nullopt);
  EXPECT_TRUE(finalize_background_recording(rig.app));
  // Both attempts reached the control, but only the successful one may tell the main window.
  EXPECT_EQ(rig.control->save_paths().size(), 2u);
  EXPECT_FALSE(rig.control->is_recording());
  EXPECT_EQ(rig.events->events_named("recording-stop-complete").size(), 1u);
}

// A stop whose recording could not be saved goes on as any stop (the pages are told to
// save the meeting, whose notice says what failed), but the notification says it could
// not be saved, and why: never "stopped and saved".
TEST(BackgroundStop, ARecordingThatCouldNotBeSavedIsNotNotifiedAsSaved) {
  Rig rig;
  prompt_started_recording(rig);
  // Unlike fail_shutdown, the shutdown itself succeeds here and the recording ends. The save error
  // travels beside that success, so the stop answers without an error.
  rig.control->fail_save("Failed to update metadata: No space left on device (os error 28)");
  EXPECT_TRUE(finalize_background_recording(rig.app));
  EXPECT_FALSE(rig.control->is_recording());
  EXPECT_EQ(rig.notifier->stopped(), 0u);
  EXPECT_EQ(rig.notifier->not_saved(),
            std::vector<std::string>{"Failed to update metadata: No space left on device (os error 28)"});
  EXPECT_EQ(rig.events->events_named("recording-stop-complete").size(), 1u);
  // The cool-down still starts, or the same meeting could be prompted for again at once.
  EXPECT_TRUE(prompt_cooldown_active(rig.state->prompt_cooldowns.get(), "zoom:zoom", rig.clock->steady_now()));
}

struct StartCase {
  const char* name;
  std::function<void(Rig&)> arrange;
  std::optional<std::string> meeting_name;
  std::optional<std::string> error;
  // Includes a name the control refused: the "refused" case expects the default name here although
  // nothing was started.
  std::vector<std::string> started;  // names given to recording control
  std::size_t started_notifications;
  bool widget_shown;
  std::size_t tray_refreshes;
};

TEST(BackgroundStart, StartsWithTheNameThenNotifiesShowsTheWidgetAndRefreshesTheTray) {
  Rig probe;
  // Taken from a separate rig before the cases run, so it matches only because each rig's clock
  // gives the same time, to the second.
  const std::string default_name = "Meeting " + core::format_local(probe.clock->now(), "%Y-%m-%d_%H-%M-%S");
  auto widget_off = [](Rig& r) {
    auto s = default_background_recording_settings();
    s.recording_widget_enabled = false;
    r.store_settings(s);
  };
  const StartCase cases[] = {
      {"default name", [](Rig&) {}, std::nullopt, std::nullopt, {default_name}, 1, true, 1},
      {"given name", [](Rig&) {}, "Standup", std::nullopt, {"Standup"}, 1, true, 1},
      {"empty name", [](Rig&) {}, "", std::nullopt, {""}, 1, true, 1},
      {"while recording", [](Rig& r) { r.control->set_recording(true); }, "Standup", std::nullopt, {}, 0, true, 1},
      {"while recording, widget off",
       [&](Rig& r) {
         // A start during a recording skips the control and the notification but still refreshes
         // the tray and shows the widget if the settings allow it. With the widget off, the
         // refresh is all that remains.
         r.control->set_recording(true);
         widget_off(r);
       },
       std::nullopt, std::nullopt, {}, 0, false, 1},
      {"widget off", widget_off, std::nullopt, std::nullopt, {default_name}, 1, false, 1},
      {"refused", [](Rig& r) { r.control->fail_start("No microphone device available: none"); }, std::nullopt,
       "No microphone device available: none", {default_name}, 0, false, 0},
      {"notification fails", [](Rig& r) { r.notifier->fail_with("no service"); }, std::nullopt, std::nullopt,
       {default_name}, 1, true, 1},
      {"widget cannot be made", [](Rig& r) { r.windows->fail_operation("create", "no display"); }, std::nullopt,
       std::nullopt, {default_name}, 1, false, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.arrange(rig);
    auto answer = start_recording_with_defaults(rig.app, c.meeting_name);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error();
    }
    EXPECT_EQ(rig.control->started(), c.started) << c.name;
    EXPECT_EQ(rig.notifier->started().size(), c.started_notifications) << c.name;
    // Also keeps the index below in range. In the "default name" case the control gets "Meeting
    // ..." while the notifier gets null, and an empty name stays empty for both.
    if (c.started_notifications == 1) {
      EXPECT_EQ(rig.notifier->started()[0], c.meeting_name) << c.name << ": the caller's name, never a default";
    }
    // A widget that cannot be created leaves no window under this label, yet the start still
    // succeeds and refreshes the tray.
    EXPECT_EQ(rig.windows->window(kRecorderWidgetLabel).has_value(), c.widget_shown) << c.name;
    EXPECT_EQ(rig.tray->requests(), c.tray_refreshes) << c.name;
  }
}

}  // namespace
}  // namespace velmora::background_recorder
