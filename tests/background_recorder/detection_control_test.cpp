// Starting and stopping detection and the answers of the two prompts, on the fakes.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "background_recorder/detection_control.h"
#include "background_recorder/meeting_detector.h"
#include "background_recorder/prompt_windows.h"
#include "core/time_format.h"
#include "rig.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

// Exercises starting and stopping the detector and answering the recording and stop prompts, with
// fakes for windows, recording control, clock and scheduler. A test builds a Rig, brings it into
// the wanted state through the helpers here or by writing the shared state, calls one of the
// functions under test, and then reads back the status, the cool-downs, the window visibility and
// what the control recorded. Settings have to be stored before the call that reads them. Injected
// failures show which effects come before a failing step and which are held back by it.
void store(Rig& rig, const std::function<void(BackgroundRecordingSettings&)>& change) {
  auto settings = default_background_recording_settings();
  change(settings);
  rig.store_settings(settings);
}

// A recording prompt on screen for a detection of `apps`.
void prompt_shown(Rig& rig, std::vector<std::string> apps = {"Zoom", "zoom workplace"}) {
  // The window goes up through the real function so that its visibility can be checked later; the
  // status is then written by hand, without a scan.
  show_recording_prompt_window(rig.app);
  auto status = rig.state->status.lock();
  status->prompt_visible = true;
  status->last_detected_apps = apps;
  // The key stays the same whatever `apps` holds, so a test passing other apps can tell whether a
  // key came from the detection or from the app list.
  status->last_detection = MeetingDetection{"Zoom", apps, "Zoom is doing audio IO", 0.95f,
                                            "zoom:zoom|zoom workplace", "Zoom Meeting"};
}

TEST(DetectionControl, StartsOneTaskAndOnlyWhenEnabled) {
  Rig disabled;
  store(disabled, [](auto& s) { s.meeting_detection_enabled = false; });
  // A start while detection is disabled still reports success; it just leaves no task and takes no
  // process snapshot.
  ASSERT_TRUE(start_meeting_detector(disabled.app));
  EXPECT_FALSE(disabled.state->status.get().is_running);
  EXPECT_FALSE(disabled.state->detector_task.get());
  EXPECT_EQ(disabled.processes->snapshots(), 0u);

  velmora::testing::LogCapture log;
  Rig rig;
  ASSERT_TRUE(start_meeting_detector(rig.app));
  // The second start succeeds without adding a task, hence one log line and one pending entry.
  ASSERT_TRUE(start_meeting_detector(rig.app));
  EXPECT_EQ(log.count("INFO", "app_lib::background_recorder", "meeting-detection polling task started"), 1u);
  EXPECT_EQ(rig.scheduler->pending(), 1u);
  EXPECT_TRUE(rig.state->status.get().is_running);
}

TEST(DetectionControl, StopClearsTheStatusEvenWithoutATask) {
  velmora::testing::LogCapture log;
  Rig rig;
  prompt_shown(rig);
  show_stop_recording_prompt(rig.app, "r");
  rig.state->detected_recording_key.set("zoom:zoom");
  // With a recording running and a matching key, a surviving timer would have something to stop.
  rig.control->set_recording(true);
  run_auto_stop_timer(rig.app, "gone", "zoom:zoom", 90, false);
  {
    // The block ends the lock before stop_meeting_detector changes the same status.
    auto status = rig.state->status.lock();
    status->is_running = true;
    status->auto_stop_pending = true;
    status->auto_stop_deadline = "soon";
    status->rejection_reason = "kept";
    status->raw_detected_apps = {"zoom"};
  }
  stop_meeting_detector(rig.app);
  EXPECT_EQ(log.count("INFO", "app_lib::background_recorder",
                      "Cancelled pending detected-meeting auto-stop: meeting detection stopped"),
            1u);
  auto status = rig.state->status.get();
  EXPECT_FALSE(status.is_running);
  EXPECT_FALSE(status.prompt_visible);
  EXPECT_FALSE(status.last_detection);
  EXPECT_FALSE(status.auto_stop_pending);
  EXPECT_FALSE(status.auto_stop_deadline);
  EXPECT_FALSE(status.stop_prompt_visible);
  EXPECT_FALSE(status.stop_prompt_reason);
  EXPECT_EQ(status.platform, "linux");
  EXPECT_EQ(status.rejection_reason, "kept") << "the last scan's findings stay";
  EXPECT_EQ(status.raw_detected_apps, std::vector<std::string>{"zoom"});
  EXPECT_FALSE(rig.state->detected_recording_key.get());
  EXPECT_FALSE(rig.windows->window(kStopRecordingPromptLabel)->visible);
  EXPECT_TRUE(rig.windows->window(kRecordingPromptLabel)->visible) << "the recording prompt is left alone";
  // 120 s runs well past the 90 s the timer was given.
  rig.scheduler->advance(120s);
  EXPECT_TRUE(rig.control->save_paths().empty()) << "the timer was cancelled";
}

struct DismissCase {
  const char* name;
  // Without a key, the cool-down key is derived from the last detected apps.
  std::optional<std::string> prompt_key;
  std::vector<std::string> last_detected_apps;
  std::string cooled_key;
};

// The derived key is the lowercased app names joined with "|": "Zoom" and "Zoom Workplace" give
// "zoom|zoom workplace", without the "zoom:" prefix of the detection's own key. With no apps a
// fixed key is used, so a dismissal still cools something down.
TEST(DetectionControl, DismissingTheRecordingPromptCoolsItsKeyDown) {
  const DismissCase cases[] = {
      {"key given", "zoom:zoom", {"Zoom"}, "zoom:zoom"},
      {"two last detected apps", std::nullopt, {"Zoom", "Zoom Workplace"}, "zoom|zoom workplace"},
      {"none", std::nullopt, {}, "unknown-meeting-audio"},
  };
  for (const auto& c : cases) {
    Rig rig;
    store(rig, [](auto& s) { s.prompt_cooldown_seconds = 30; });
    prompt_shown(rig, c.last_detected_apps);
    ASSERT_TRUE(dismiss_recording_prompt(rig.app, c.prompt_key)) << c.name;
    auto cooldowns = rig.state->prompt_cooldowns.get();
    ASSERT_EQ(cooldowns.size(), 1u) << c.name;
    EXPECT_EQ(cooldowns.begin()->first, c.cooled_key) << c.name;
    // Exact equality works because the fake clock stands still between the dismissal and this
    // check.
    EXPECT_EQ(cooldowns.begin()->second, rig.clock->steady_now() + 30s) << c.name;
    EXPECT_FALSE(rig.state->status.get().prompt_visible) << c.name;
    EXPECT_FALSE(rig.windows->window(kRecordingPromptLabel)->visible) << c.name;
  }
  // A hide that fails answers its text; the cool-down and the status change stay.
  Rig rig;
  prompt_shown(rig);
  rig.windows->fail_operation("hide", "cannot hide");
  auto failed = dismiss_recording_prompt(rig.app, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot hide");
  EXPECT_EQ(rig.state->prompt_cooldowns.get().size(), 1u);
  EXPECT_FALSE(rig.state->status.get().prompt_visible);
}

// The stored cool-down is raised to 60 s when shorter: 30 becomes 60, while 600 stays 600.
TEST(DetectionControl, DismissingTheStopPromptCoolsItDownForAtLeastAMinute) {
  for (auto [stored, expected] : {std::pair{30ULL, 60s}, std::pair{600ULL, 600s}}) {
    Rig rig;
    store(rig, [stored](auto& s) { s.prompt_cooldown_seconds = stored; });
    show_stop_recording_prompt(rig.app, "r");
    rig.control->set_recording(true);
    ASSERT_TRUE(dismiss_stop_recording_prompt(rig.app));
    EXPECT_EQ(rig.state->prompt_cooldowns.get().at("stop-recording-prompt"), rig.clock->steady_now() + expected);
    auto status = rig.state->status.get();
    EXPECT_FALSE(status.stop_prompt_visible);
    EXPECT_FALSE(status.stop_prompt_reason);
    EXPECT_FALSE(rig.windows->window(kStopRecordingPromptLabel)->visible);
    EXPECT_TRUE(rig.control->is_recording()) << "the recording goes on";
  }
}

struct AcceptCase {
  const char* name;
  // Chooses between a prompt with a stored detection and a bare window with none.
  bool detection;
  std::optional<std::string> hide_failure;
  std::optional<std::string> start_failure;
  std::optional<std::string> error;
  // The names handed to the control, including one whose start was then refused.
  std::vector<std::string> started;
  std::optional<std::string> key;
  bool seen;
};

TEST(DetectionControl, AcceptingStartsARecordingNamedAfterTheDetection) {
  // The default name carries the time to the second, so it matches only while this rig's clock and
  // the case's clock read the same second.
  Rig probe;
  const std::string default_name = "Meeting " + core::format_local(probe.clock->now(), "%Y-%m-%d_%H-%M-%S");
  const AcceptCase cases[] = {
      {"a detection", true, std::nullopt, std::nullopt, std::nullopt, {"Zoom Meeting"}, "zoom:zoom|zoom workplace",
       true},
      {"no detection", false, std::nullopt, std::nullopt, std::nullopt, {default_name}, std::nullopt, false},
      {"hide fails", true, "cannot hide", std::nullopt, "cannot hide", {}, std::nullopt, false},
      {"start refused", true, std::nullopt, "Recording already in progress", "Recording already in progress",
       {"Zoom Meeting"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.detection) {
      prompt_shown(rig);
    } else {
      show_recording_prompt_window(rig.app);
    }
    // Failures are injected after the prompt is up, so that they hit the answer and not the setup.
    if (c.hide_failure) rig.windows->fail_operation("hide", *c.hide_failure);
    if (c.start_failure) rig.control->fail_start(*c.start_failure);
    auto answer = accept_recording_prompt(rig.app);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      // gtest evaluates the streamed text only on failure, so error() is not read from a
      // successful answer.
      EXPECT_TRUE(answer) << c.name << ": " << answer.error();
    }
    EXPECT_EQ(rig.control->started(), c.started) << c.name;
    // A refused start must leave no key, or a later recording could be taken for the detected
    // meeting's.
    EXPECT_EQ(rig.state->detected_recording_key.get(), c.key) << c.name;
    EXPECT_EQ(rig.state->meeting_seen_during_recording.get(), c.seen) << c.name;
    // The count has to return to 0 on the failing paths too.
    EXPECT_EQ(rig.state->prompt_start_in_progress.get(), 0) << c.name;
    // Only a failed hide leaves the prompt marked visible: accepting hides first, and neither
    // starts nor updates the status if that fails.
    EXPECT_EQ(rig.state->status.get().prompt_visible, c.hide_failure.has_value()) << c.name;
  }
}

TEST(DetectionControl, ConfirmingTheStopPromptHidesItThenFinalises) {
  Rig idle;
  show_stop_recording_prompt(idle.app, "r");
  EXPECT_TRUE(confirm_stop_recording_prompt(idle.app)) << "no recording: the stop only warns";
  EXPECT_FALSE(idle.state->status.get().stop_prompt_visible);
  EXPECT_FALSE(idle.windows->window(kStopRecordingPromptLabel)->visible);

  Rig rig;
  show_stop_recording_prompt(rig.app, "r");
  rig.control->set_recording(true);
  ASSERT_TRUE(confirm_stop_recording_prompt(rig.app));
  EXPECT_EQ(rig.control->save_paths().size(), 1u);

  // Unlike a dismissal, which changes the state even if the hide fails, a confirmation stops at
  // the failed hide: nothing is saved and the prompt stays marked visible.
  Rig failing;
  show_stop_recording_prompt(failing.app, "r");
  failing.control->set_recording(true);
  failing.windows->fail_operation("hide", "cannot hide");
  auto answer = confirm_stop_recording_prompt(failing.app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot hide");
  EXPECT_TRUE(failing.state->status.get().stop_prompt_visible);
  EXPECT_TRUE(failing.control->save_paths().empty());
}

}  // namespace
}  // namespace velmora::background_recorder
