// The end of a recording, however it was stopped, ends what the background recorder kept
// for it (the detected meeting's key, the tracking of the detector, a pending automatic
// stop), so that the next recording starts clean; the cool-downs stay those of the stop
// that was asked for. On the fakes, stepped cycle by cycle.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "audio/log_capture.h"
#include "background_recorder/background_start_stop.h"
#include "background_recorder/detection_control.h"
#include "background_recorder/meeting_detector.h"
#include "background_recorder/recording_end.h"
#include "rig.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

constexpr const char* kRecordingEndTestTarget = "app_lib::background_recorder";

struct EndingStop {
  const char* name;
  std::function<void(Rig&)> stop;
  bool cools_the_meeting_down;  // a background stop does, a stop of recording control's own does not
};

// A recording accepted from the prompt for a Zoom meeting that has since ended: seen by
// a detector cycle with the meeting, then by one without it, which scheduled the
// automatic stop; a reminder was shown meanwhile.
void prompt_started_recording_whose_meeting_ended(Rig& rig) {
  rig.processes->set({"zoom"});
  ASSERT_TRUE(start_meeting_detector(rig.app));
  ASSERT_TRUE(accept_recording_prompt(rig.app));
  ASSERT_EQ(rig.state->detected_recording_key.get(), "zoom:zoom");
  rig.scheduler->advance(5s);
  ASSERT_TRUE(rig.state->recording_started_at.get());
  rig.state->last_reminder_at.set(rig.clock->steady_now());
  rig.processes->set({});
  rig.scheduler->advance(5s);
  ASSERT_TRUE(rig.state->status.get().auto_stop_pending);
  ASSERT_TRUE(rig.state->auto_stop_task.get());
}

TEST(RecordingEnd, EveryStopEndsTheDetectedMeetingAndTheNextRecordingRunsOn) {
  const EndingStop stops[] = {
      {"the main window (recording control's stop command)",
       [](Rig& r) { ASSERT_TRUE(r.control->shutdown(r.app, (r.dir / "save.json").string())); }, false},
      {"the recorder widget or the tray", [](Rig& r) { ASSERT_TRUE(finalize_background_recording(r.app)); }, true},
      {"the stop prompt", [](Rig& r) { ASSERT_TRUE(confirm_stop_recording_prompt(r.app)); }, true},
      {"the automatic stop", [](Rig& r) { r.scheduler->advance(90s); }, true},
  };
  for (const auto& c : stops) {
    SCOPED_TRACE(c.name);
    velmora::testing::LogCapture log;
    Rig rig;
    prompt_started_recording_whose_meeting_ended(rig);
    if (HasFatalFailure()) return;
    c.stop(rig);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(rig.control->is_recording());
    ASSERT_EQ(rig.control->save_paths().size(), 1u);

    EXPECT_EQ(rig.state->detected_recording_key.get(), std::nullopt);
    EXPECT_EQ(rig.state->recording_started_at.get(), std::nullopt);
    EXPECT_EQ(rig.state->last_reminder_at.get(), std::nullopt);
    EXPECT_FALSE(rig.state->meeting_seen_during_recording.get());
    EXPECT_FALSE(rig.state->auto_stop_task.get()) << "a pending timer would keep the next one from being scheduled";
    EXPECT_FALSE(rig.state->status.get().auto_stop_pending);
    EXPECT_FALSE(rig.state->status.get().auto_stop_deadline);
    EXPECT_EQ(prompt_cooldown_active(rig.state->prompt_cooldowns.get(), "zoom:zoom", rig.clock->steady_now()),
              c.cools_the_meeting_down);

    // A recording from the main window with no meeting app running: nothing stops it or
    // asks about it, long past the grace of the old timer.
    ASSERT_TRUE(rig.control->start(rig.app, "Notes"));
    rig.scheduler->advance(200s);
    EXPECT_TRUE(rig.control->is_recording());
    EXPECT_EQ(rig.control->save_paths().size(), 1u);
    EXPECT_FALSE(rig.state->status.get().auto_stop_pending);
    EXPECT_FALSE(rig.state->status.get().stop_prompt_visible);
    EXPECT_EQ(rig.state->status.get().rejection_reason, "No audible apps detected");
    const bool automatic = std::string(c.name) == "the automatic stop";
    EXPECT_EQ(log.count("INFO", kRecordingEndTestTarget, "Auto-stopping detected meeting recording after grace period"),
              automatic ? 1u : 0u);
    // A timer still pending at the stop is cancelled by it; the automatic stop's own timer
    // has fired and is gone.
    EXPECT_EQ(log.count("INFO", kRecordingEndTestTarget, "Cancelled pending detected-meeting auto-stop: recording stopped"),
              automatic ? 0u : 1u);
  }
}

// A stop the recording never reached (recording control refused it) ends nothing: the
// recording runs on, still the detected meeting's.
TEST(RecordingEnd, AStopThatFailsKeepsTheRecordingsState) {
  Rig rig;
  prompt_started_recording_whose_meeting_ended(rig);
  if (HasFatalFailure()) return;
  rig.control->fail_shutdown("Failed to stop recording: window is gone");
  EXPECT_FALSE(finalize_background_recording(rig.app));
  EXPECT_TRUE(rig.control->is_recording());
  EXPECT_EQ(rig.state->detected_recording_key.get(), "zoom:zoom");
  EXPECT_TRUE(rig.state->auto_stop_task.get());
  EXPECT_TRUE(rig.state->meeting_seen_during_recording.get());
}

TEST(RecordingEnd, FollowingTheStopsTwiceListensOnceAndEndsWithTheApplication) {
  std::shared_ptr<testing::FakeRecordingControl> first;
  auto second = std::make_shared<testing::FakeRecordingControl>();
  {
    Rig rig;  // follows the stops of its own control
    first = rig.control;
    rig.app.state.get<RecordingControlHolder>()->install(second);
    follow_recording_stops(rig.app);
    EXPECT_EQ(first->stop_listeners(), 1u);
    EXPECT_EQ(second->stop_listeners(), 0u);
  }
  EXPECT_EQ(first->stop_listeners(), 0u);
}

// Two answers to the same prompt at once: the second is refused while the first one's
// start runs, and leaves the key that the first set in place, and the first start still
// counts as running (the detector offers no new prompt meanwhile); the recording the
// first made is the detected meeting's, and is stopped when the meeting has ended.
TEST(RecordingEnd, AnAcceptRefusedDuringAnotherAcceptsStartKeepsItsKey) {
  velmora::testing::LogCapture log;
  Rig rig;
  rig.processes->set({"zoom"});
  ASSERT_TRUE(start_meeting_detector(rig.app));
  ASSERT_TRUE(rig.state->status.get().prompt_visible);
  rig.control->hold_start();
  auto first = std::async(std::launch::async, [&] { return accept_recording_prompt(rig.app); });
  ASSERT_TRUE(rig.control->wait_for_held_start(10s));
  // The second answer still finds the detection (the first hid the prompt, the status
  // keeps its offer).
  auto second = accept_recording_prompt(rig.app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Recording already in progress");
  EXPECT_EQ(rig.state->detected_recording_key.get(), "zoom:zoom");
  EXPECT_TRUE(rig.state->meeting_seen_during_recording.get());
  // The first start still runs: no new prompt is offered meanwhile.
  EXPECT_EQ(rig.state->prompt_start_in_progress.get(), 1);
  rig.state->status.lock()->prompt_visible = false;
  rig.scheduler->advance(5s);
  EXPECT_FALSE(rig.state->status.get().prompt_visible);
  rig.control->release_start();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(rig.state->prompt_start_in_progress.get(), 0);
  EXPECT_EQ(rig.control->started(), (std::vector<std::string>{"Zoom Meeting", "Zoom Meeting"}));
  EXPECT_EQ(rig.state->detected_recording_key.get(), "zoom:zoom");

  rig.processes->set({});
  rig.scheduler->advance(5s);
  EXPECT_EQ(rig.state->status.get().rejection_reason, "No audible apps detected; auto-stop scheduled in 90s");
  rig.scheduler->advance(90s);
  EXPECT_FALSE(rig.control->is_recording());
  EXPECT_EQ(log.count("INFO", kRecordingEndTestTarget, "Auto-stopping detected meeting recording after grace period"), 1u);
}

// A detector cycle and an answer to the prompt at once, many times: whichever comes
// first, no new prompt is on screen while the answer's recording starts.
TEST(RecordingEnd, ADetectorCycleDuringAnAcceptOffersNoSecondPrompt) {
  Rig rig;
  rig.processes->set({"zoom"});
  ASSERT_TRUE(start_meeting_detector(rig.app));
  ASSERT_TRUE(rig.state->status.get().prompt_visible);
  const auto apps = scan_meeting_candidates(rig.app);
  ASSERT_FALSE(apps.empty());
  for (int round = 0; round < 200; ++round) {
    rig.control->set_recording(false);
    rig.state->status.lock()->prompt_visible = true;
    rig.control->hold_start();
    std::latch go(2);
    auto accept = std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      return accept_recording_prompt(rig.app);
    });
    std::thread cycle([&] {
      go.arrive_and_wait();
      evaluate_scan(rig.app, apps, "poll");
    });
    cycle.join();
    ASSERT_TRUE(rig.control->wait_for_held_start(10s)) << "round " << round;
    EXPECT_FALSE(rig.state->status.get().prompt_visible) << "round " << round;
    rig.control->release_start();
    ASSERT_TRUE(accept.get()) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora::background_recorder
