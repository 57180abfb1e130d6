// The meeting detector on fakes, stepped cycle by cycle: the process list, the
// scheduler and its clock, recording control, the window layer and the event sink.
#include <gtest/gtest.h>

#include <thread>

#include "audio/log_capture.h"
#include "background_recorder/background_start_stop.h"
#include "background_recorder/detection_control.h"
#include "background_recorder/meeting_detector.h"
#include "background_recorder/prompt_windows.h"
#include "rig.h"
#include "support/gate.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

// Steps the polling detector through time and checks what it offers, stops or asks. A test sets
// the process list and starts the detector, which runs its first cycle inside the start call;
// advancing the fake scheduler then runs the later cycles and fires the timers, 5 s apart under
// the default settings. Cycles and prompt answers meet in the shared state: the status, the
// cool-downs, the detected-recording key and the auto-stop task. Process list, settings and
// cool-downs must therefore be in place before the start or the advance that is meant to see them.
constexpr const char* kDetectorTestTarget = "app_lib::background_recorder";

std::size_t calls_of(const Rig& rig, const std::string& call) {
  // Kept in a local so that begin() and end() belong to one sequence.
  auto calls = rig.windows->calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Starts from the defaults on each call, so a second call undoes the first one's changes; an empty
// `change` restores the default settings.
void store_settings(Rig& rig, const std::function<void(BackgroundRecordingSettings&)>& change) {
  auto settings = default_background_recording_settings();
  change(settings);
  rig.store_settings(settings);
}

TEST(MeetingDetector, OffersAMeetingOnceWhileThePromptIsUp) {
  Rig rig;
  // Two of the four names are kept, and they come back sorted with capitals first, not in the
  // order given here.
  rig.processes->set({"bash", "zoom", "ZoomWebviewHost", "systemd"});
  ASSERT_TRUE(start_meeting_detector(rig.app));
  // A snapshot, which has to be fetched again after further cycles.
  auto status = rig.state->status.get();
  EXPECT_TRUE(status.is_running);
  EXPECT_TRUE(status.prompt_visible);
  EXPECT_EQ(status.platform, "Zoom");
  EXPECT_EQ(status.raw_detected_apps, (std::vector<std::string>{"ZoomWebviewHost", "zoom"}));
  EXPECT_EQ(status.classification_result, "Zoom (95% confidence)");
  EXPECT_FALSE(status.rejection_reason);
  ASSERT_TRUE(status.last_scan_at);
  auto offers = rig.events->events_named("meeting-detected");
  ASSERT_EQ(offers.size(), 1u);
  // The apps keep their spelling in the payload while the prompt key is lowercased.
  EXPECT_EQ(core::dump_json(offers[0].payload),
            R"({"platform":"Zoom","apps":["ZoomWebviewHost","zoom"],"reason":"Zoom is doing audio IO",)"
            R"("confidence":0.95,"prompt_key":"zoom:zoomwebviewhost|zoom","suggested_meeting_name":"Zoom Meeting"})");
  EXPECT_EQ(calls_of(rig, "create recording-prompt"), 1u);

  rig.scheduler->advance(5s);
  rig.scheduler->advance(5s);
  // One scan from the start plus one for each 5 s step; scanning goes on while the prompt is up.
  EXPECT_EQ(rig.processes->snapshots(), 3u);
  EXPECT_EQ(rig.events->events_named("meeting-detected").size(), 1u);
  // Counts creating and showing together, so bringing the existing window up again would fail too.
  EXPECT_EQ(calls_of(rig, "create recording-prompt") + calls_of(rig, "show recording-prompt"), 1u);

  // The meeting leaves while the prompt is up: the offer's detection stays.
  rig.processes->set({"bash"});
  rig.scheduler->advance(5s);
  status = rig.state->status.get();
  EXPECT_EQ(status.rejection_reason, "No audible apps detected");
  // Only the raw list follows the latest scan here; the detection is kept so that the prompt can
  // still be accepted with its meeting name.
  ASSERT_TRUE(status.last_detection);
  EXPECT_EQ(status.last_detected_apps, (std::vector<std::string>{"ZoomWebviewHost", "zoom"}));
  EXPECT_TRUE(status.raw_detected_apps.empty());
}

TEST(MeetingDetector, ACooledDownKeyIsNotOffered) {
  Rig rig;
  rig.processes->set({"zoom"});
  // Set before the start, because the start itself already evaluates a scan. The key must equal
  // the one built for a lone zoom process.
  set_prompt_cooldown(*rig.state->prompt_cooldowns.lock(), "zoom:zoom", rig.clock->steady_now() + 20s);
  ASSERT_TRUE(start_meeting_detector(rig.app));
  EXPECT_EQ(rig.state->status.get().rejection_reason, "Prompt suppressed by cooldown for key zoom:zoom");
  EXPECT_FALSE(rig.state->status.get().prompt_visible);
  // The cycles at 5, 10 and 15 s all fall before the 20 s deadline.
  rig.scheduler->advance(15s);
  EXPECT_TRUE(rig.events->events_named("meeting-detected").empty());
  rig.scheduler->advance(5s);  // the deadline itself: no longer cooling down
  EXPECT_EQ(rig.events->events_named("meeting-detected").size(), 1u);
}

// A recording started from the prompt carries the meeting's key, so it is stopped without asking.
// The timeline: the meeting is accepted at 0 s, seen again at 5 s and missed at 10 s, which puts
// the stop at 100 s.
TEST(MeetingDetector, StopsAPromptStartedRecordingAfterTheGraceOrCancelsWhenTheMeetingReturns) {
  for (bool returns : {false, true}) {
    velmora::testing::LogCapture log;
    Rig rig;
    rig.processes->set({"zoom"});
    ASSERT_TRUE(start_meeting_detector(rig.app));
    // Needs the first scan's detection, which supplies both the recording's name and its key.
    ASSERT_TRUE(accept_recording_prompt(rig.app));
    EXPECT_EQ(rig.control->started(), std::vector<std::string>{"Zoom Meeting"});
    EXPECT_EQ(rig.state->detected_recording_key.get(), "zoom:zoom");
    rig.scheduler->advance(5s);  // a cycle with the recording and the meeting
    rig.processes->set({});
    rig.scheduler->advance(5s);  // the meeting has ended
    auto status = rig.state->status.get();
    EXPECT_EQ(status.rejection_reason, "No audible apps detected; auto-stop scheduled in 90s") << returns;
    EXPECT_TRUE(status.auto_stop_pending);
    EXPECT_TRUE(status.auto_stop_deadline);
    if (returns) {
      // Within the 90 s grace, so the timer is still pending when the meeting returns.
      rig.scheduler->advance(30s);
      rig.processes->set({"zoom"});
      rig.scheduler->advance(5s);
      EXPECT_EQ(log.count("INFO", kDetectorTestTarget, "Cancelled pending detected-meeting auto-stop: meeting signal returned"),
                1u);
      EXPECT_FALSE(rig.state->status.get().auto_stop_pending);
      // Goes past the time at which the cancelled timer would have fired.
      rig.scheduler->advance(120s);
      EXPECT_TRUE(rig.control->save_paths().empty());
      EXPECT_TRUE(rig.control->is_recording());
    } else {
      // Reaches 95 s, and the next 5 s complete the grace. The cycles in between also miss the
      // meeting, but they must not restart the timer, or it would never run out.
      rig.scheduler->advance(85s);
      EXPECT_TRUE(rig.control->save_paths().empty()) << "not before the grace has passed";
      rig.scheduler->advance(5s);
      EXPECT_EQ(rig.control->save_paths().size(), 1u);
      EXPECT_EQ(log.count("INFO", kDetectorTestTarget, "Auto-stopping detected meeting recording after grace period"), 1u);
      EXPECT_FALSE(rig.control->is_recording());
      EXPECT_FALSE(rig.state->status.get().auto_stop_pending);
      // The ended meeting's key is cooled down, so the same app is not offered again at once.
      EXPECT_TRUE(prompt_cooldown_active(rig.state->prompt_cooldowns.get(), "zoom:zoom", rig.clock->steady_now()));
    }
  }
}

// A recording notifier whose recording-started call waits at `gate`: the accept of the
// prompt held after its start, while it shows the notification.
class HeldStartNotifier final : public notifications::RecordingNotifier {
 public:
  std::expected<void, std::string> recording_started(const std::optional<std::string>&) override {
    // Reports the arrival to the test and then blocks until the gate is opened.
    gate.pass();
    return {};
  }
  std::expected<void, std::string> recording_stopped() override { return {}; }
  std::expected<void, std::string> recording_not_saved(const std::string&) override { return {}; }

  velmora::testing::Gate gate;
};

// A stop that lands while the accepted prompt's start is still showing its notification
// stops that recording and takes its detected-meeting key with it: nothing is left to
// make a later recording from the main window count as the detected meeting's, so that
// one is not stopped when no meeting app runs.
TEST(MeetingDetector, AStopDuringAPromptStartLeavesNoKeyForTheNextRecording) {
  Rig rig;
  rig.processes->set({"zoom"});
  ASSERT_TRUE(start_meeting_detector(rig.app));
  ASSERT_TRUE(rig.state->status.get().prompt_visible);
  auto notifier = std::make_shared<HeldStartNotifier>();
  // Has to be installed before the accept, which otherwise would not stop at the gate.
  rig.app.state.get<notifications::RecordingNotifierHolder>()->install(notifier);

  std::expected<void, std::string> accepted;
  // On its own thread because it blocks in the notifier. `accepted` is written there and read only
  // after the join.
  std::thread accept([&] { accepted = accept_recording_prompt(rig.app); });
  // Once the gate is reached, the recording runs but the accept has not returned: the moment at
  // which the stop must land.
  ASSERT_TRUE(notifier->gate.wait_arrival());
  ASSERT_TRUE(rig.control->is_recording());
  ASSERT_TRUE(finalize_background_recording(rig.app));
  EXPECT_FALSE(rig.control->is_recording());
  // Opened before the join, which would otherwise wait forever on the held thread.
  notifier->gate.open();
  accept.join();
  ASSERT_TRUE(accepted) << accepted.error();
  // The resumed accept must not leave its key behind after the stop.
  EXPECT_EQ(rig.state->detected_recording_key.get(), std::nullopt);
  EXPECT_FALSE(rig.state->meeting_seen_during_recording.get());

  // The meeting app has gone; a recording started from the main window runs on.
  rig.processes->set({});
  // Started directly on the control, so no prompt gives it a key.
  ASSERT_TRUE(rig.control->start(rig.app, "Notes"));
  rig.scheduler->advance(5s);
  EXPECT_FALSE(rig.state->status.get().auto_stop_pending);
  rig.scheduler->advance(120s);
  EXPECT_TRUE(rig.control->is_recording());
  // The one save belongs to the first recording; "Notes" was not stopped.
  EXPECT_EQ(rig.control->save_paths().size(), 1u);
}

struct TimerCase {
  const char* name;
  std::optional<std::string> key_when_fired;  // detected_recording_key when the timer fires
  bool recording_when_fired;
  // True asks through the stop prompt when the timer fires, instead of stopping the recording.
  bool confirm;
  std::size_t shutdowns;
  bool stop_prompt_shown;
};

// A stopping timer acts only if a recording runs and the current key still equals the "zoom:zoom"
// it was given. A confirming timer needs just a running recording, since a recording started by
// hand has no key.
TEST(MeetingDetector, AFiredTimerStopsOnlyTheRecordingItWasMeantFor) {
  const TimerCase cases[] = {
      {"same recording", "zoom:zoom", true, false, 1, false},
      {"another recording started meanwhile", std::nullopt, true, false, 0, false},
      {"another prompt-started recording", "teams:teams", true, false, 0, false},
      {"no recording any more", "zoom:zoom", false, false, 0, false},
      {"confirmation", std::nullopt, true, true, 0, true},
      {"confirmation without a recording", std::nullopt, false, true, 0, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.control->set_recording(true);
    // Set by hand because the timer is started directly, without a cycle; the last check then
    // shows that firing clears it.
    rig.state->status.lock()->auto_stop_pending = true;
    run_auto_stop_timer(rig.app, "Meeting ended", "zoom:zoom", 90, c.confirm);
    EXPECT_TRUE(rig.state->auto_stop_task.get()) << c.name;
    // Changed after the timer was scheduled, since it must judge the state at the time it fires.
    rig.state->detected_recording_key.set(c.key_when_fired);
    rig.control->set_recording(c.recording_when_fired);
    rig.scheduler->advance(90s);
    EXPECT_EQ(rig.control->save_paths().size(), c.shutdowns) << c.name;
    EXPECT_EQ(rig.state->status.get().stop_prompt_visible, c.stop_prompt_shown) << c.name;
    EXPECT_FALSE(rig.state->auto_stop_task.get()) << c.name << ": the timer takes its own handle out";
    EXPECT_FALSE(rig.state->status.get().auto_stop_pending) << c.name;
  }
}

TEST(MeetingDetector, ATrayRecordingIsQuestionedOnlyWhenItSawAMeeting) {
  Rig rig;
  store_settings(rig, [](auto& s) { s.meeting_detection_poll_seconds = 0; });  // one cycle a second
  rig.control->set_recording(true);  // started from the tray
  ASSERT_TRUE(start_meeting_detector(rig.app));
  rig.scheduler->advance(200s);
  // One scan in the start and 200 from the one-second polls.
  EXPECT_EQ(rig.processes->snapshots(), 201u) << "poll 0 means one second";
  // 200 s without a meeting app exceeds the 90 s grace, yet no timer exists, because this
  // recording has not seen a meeting.
  EXPECT_FALSE(rig.state->auto_stop_task.get());
  EXPECT_FALSE(rig.state->status.get().stop_prompt_visible);

  rig.processes->set({"teams-for-linux"});
  rig.scheduler->advance(1s);
  EXPECT_TRUE(rig.state->meeting_seen_during_recording.get());
  EXPECT_TRUE(rig.events->events_named("meeting-detected").empty()) << "recording: no offer";
  rig.processes->set({});
  rig.scheduler->advance(1s);
  EXPECT_EQ(rig.state->status.get().rejection_reason, "No audible apps detected; stop confirmation in 90s");
  // The absence was noticed at 202 s, so the question is due at 292 s; this stops one second
  // short.
  rig.scheduler->advance(89s);
  EXPECT_FALSE(rig.state->status.get().stop_prompt_visible);
  rig.scheduler->advance(1s);
  auto status = rig.state->status.get();
  EXPECT_TRUE(status.stop_prompt_visible);
  EXPECT_EQ(status.stop_prompt_reason, "No audible apps detected");
  EXPECT_EQ(rig.events->events_named("stop-recording-prompt-updated").size(), 1u);
  // Without a detected-recording key the user is only asked; nothing is stopped.
  EXPECT_TRUE(rig.control->save_paths().empty());
}

TEST(MeetingDetector, GraceIsAtLeastFiveSeconds) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {90, 90}};
  for (auto [grace, delay] : cases) {
    Rig rig;
    store_settings(rig, [grace](auto& s) { s.auto_stop_grace_seconds = grace; });
    rig.control->set_recording(true);
    // The key selects the automatic stop over the confirmation, and the first cycle inside the
    // start already writes the text.
    rig.state->detected_recording_key.set("zoom:zoom");
    ASSERT_TRUE(start_meeting_detector(rig.app));
    EXPECT_EQ(rig.state->status.get().rejection_reason,
              "No audible apps detected; auto-stop scheduled in " + std::to_string(delay) + "s")
        << grace;
  }
}

TEST(MeetingDetector, RemindsEveryIntervalUnlessTheStopPromptIsUpOrCooledDown) {
  Rig rig;
  store_settings(rig, [](auto& s) { s.meeting_detection_poll_seconds = 60; });
  // Zoom keeps running throughout, so no missing-meeting question mixes with the reminders.
  rig.processes->set({"zoom"});
  rig.control->set_recording(true);
  ASSERT_TRUE(start_meeting_detector(rig.app));  // first sees the recording at 0 min
  auto reminders = [&] { return rig.events->events_named("stop-recording-prompt-updated"); };
  rig.scheduler->advance(89min);
  EXPECT_TRUE(reminders().empty());
  rig.scheduler->advance(1min);
  ASSERT_EQ(reminders().size(), 1u);
  EXPECT_EQ(reminders()[0].payload["reason"], "Recording has been running for 90 minutes");
  EXPECT_EQ(reminders()[0].payload["recording_minutes"], 90);
  // Still up at 180 minutes: no second reminder until it is answered.
  rig.scheduler->advance(90min);
  EXPECT_EQ(reminders().size(), 1u);
  {
    auto status = rig.state->status.lock();
    status->stop_prompt_visible = false;
  }
  // The reminder held back at 180 min stays due and comes with the next cycle, at 181 min, not a
  // full interval later.
  rig.scheduler->advance(1min);
  ASSERT_EQ(reminders().size(), 2u);
  EXPECT_EQ(reminders()[1].payload["reason"], "Recording has been running for 181 minutes");
  // Dismissed: cooled down for 600 s, and the next reminder waits its interval anyway.
  ASSERT_TRUE(dismiss_stop_recording_prompt(rig.app));
  // The interval counts from the last reminder: 181 + 90 = 271, long after the 10-minute cool-down
  // has ended.
  rig.scheduler->advance(90min);
  ASSERT_EQ(reminders().size(), 3u);
  EXPECT_EQ(reminders()[2].payload["reason"], "Recording has been running for 271 minutes");
  // A long cool-down holds the reminder back.
  ASSERT_TRUE(dismiss_stop_recording_prompt(rig.app));
  // Must follow the dismissal, which writes the same key. It lasts until 471 min, so the reminder
  // due at 361 min is still held back when the advance ends at 451 min.
  set_prompt_cooldown(*rig.state->prompt_cooldowns.lock(), "stop-recording-prompt", rig.clock->steady_now() + 200min);
  rig.scheduler->advance(180min);
  EXPECT_EQ(reminders().size(), 3u);

  // Reminder 0 never reminds.
  Rig off;
  store_settings(off, [](auto& s) {
    s.meeting_detection_poll_seconds = 600;
    s.long_recording_reminder_minutes = 0;
  });
  off.processes->set({"zoom"});
  off.control->set_recording(true);
  ASSERT_TRUE(start_meeting_detector(off.app));
  off.scheduler->advance(1000min);
  EXPECT_TRUE(off.events->events_named("stop-recording-prompt-updated").empty());
}

TEST(MeetingDetector, SwitchedOffInTheSettingsTheTaskEndsAndStaysRecorded) {
  Rig rig;
  ASSERT_TRUE(start_meeting_detector(rig.app));
  EXPECT_EQ(rig.scheduler->pending(), 1u);
  // The running task learns of this at its next cycle, not at once.
  store_settings(rig, [](auto& s) { s.meeting_detection_enabled = false; });
  rig.scheduler->advance(5s);
  EXPECT_EQ(rig.scheduler->pending(), 0u) << "no further cycle";
  EXPECT_TRUE(rig.state->status.get().is_running);
  EXPECT_TRUE(rig.state->detector_task.get());
  // Enabled again: the recorded task counts as running, so no new one starts...
  store_settings(rig, [](auto&) {});
  // Reports success although nothing is scheduled, as the old handle is still recorded.
  ASSERT_TRUE(start_meeting_detector(rig.app));
  EXPECT_EQ(rig.scheduler->pending(), 0u);
  // ...until a stop clears it.
  stop_meeting_detector(rig.app);
  ASSERT_TRUE(start_meeting_detector(rig.app));
  EXPECT_EQ(rig.scheduler->pending(), 1u);
}

TEST(MeetingDetector, AStopAbortsTheTaskAtItsWait) {
  Rig rig;
  ASSERT_TRUE(start_meeting_detector(rig.app));
  stop_meeting_detector(rig.app);
  EXPECT_EQ(rig.scheduler->pending(), 0u);
  rig.scheduler->advance(60s);
  // The single scan is the one made inside the start.
  EXPECT_EQ(rig.processes->snapshots(), 1u);
  EXPECT_FALSE(rig.state->status.get().is_running);
}

TEST(MeetingDetector, UnreadableSettingsNeverEndTheTask) {
  velmora::testing::LogCapture log;
  Rig rig;
  // A settings "file" that is a folder cannot be opened: the start refuses; a task that
  // runs anyway warns at both loads, skips the evaluation and polls on.
  std::filesystem::create_directories(rig.dir.path() / kSettingsStoreFile);
  auto refused = start_meeting_detector(rig.app);
  ASSERT_FALSE(refused);
  // rfind with position 0 tests for a prefix; the rest of the message is the underlying error and
  // is not pinned.
  EXPECT_EQ(refused.error().rfind("Failed to load background recording settings: ", 0), 0u) << refused.error();
  rig.processes->set({"zoom"});
  // Called directly because the start refuses to run with these settings.
  run_meeting_detection_poll(rig.app, BackgroundTaskHandle());
  EXPECT_EQ(log.count("WARN", kDetectorTestTarget, "Failed to load meeting detection settings during poll: "), 1u);
  EXPECT_EQ(log.count("WARN", kDetectorTestTarget, "Failed to load background recording settings: "), 1u);
  EXPECT_FALSE(rig.state->status.get().last_scan_at) << "no status update";
  EXPECT_EQ(rig.scheduler->pending(), 1u);
  // With no settings to read, the poll interval still comes out at 5 s.
  rig.scheduler->advance(5s);
  EXPECT_EQ(rig.processes->snapshots(), 2u);
  EXPECT_EQ(rig.scheduler->pending(), 1u);
}

TEST(AutoStopDeadline, FallsBackToNinetySecondsWhenTooFarToWrite) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));
  // In milliseconds this delay lies just above the signed 64-bit maximum, so it cannot be added to
  // a time in that unit.
  EXPECT_EQ(auto_stop_deadline_text(now, 90), auto_stop_deadline_text(now, 9'223'372'036'854'776ULL));
  // Roughly 9,500 years: it fits in 64-bit milliseconds, but the year no longer has four digits.
  EXPECT_EQ(auto_stop_deadline_text(now, 90), auto_stop_deadline_text(now, 300'000'000'000ULL)) << "past year 9999";
  // One second more must change the text, which shows that the equalities above do not come from a
  // constant answer.
  EXPECT_NE(auto_stop_deadline_text(now, 90), auto_stop_deadline_text(now, 91));
}

}  // namespace
}  // namespace velmora::background_recorder
