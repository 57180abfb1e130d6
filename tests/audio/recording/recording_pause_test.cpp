// Pause, resume and the state queries of a recording on the in-memory capture layer,
// with the recording's monotonic time on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>

#include "audio/recording/recording_control_rig.h"
#include "audio/recording/recording_pause.h"
#include "audio/recording/recording_stop.h"

namespace velmora::audio {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Runs pause, resume and the state queries against a recording started on a rig, and compares the
// reported durations, the emitted events and the tray requests. SetUp fills the rig's platform
// options, start() hands them to the start function, and from then on a test moves time only
// through the clock. The queries take no app argument: they look at one process-wide recording, so
// each test depends on the state that its own start() or its absence leaves there.
class RecordingPause : public ::testing::Test {
 protected:
  void SetUp() override {
    values_.events = rig_.events;
    rig_.add_default_devices();
    // Has to be set before start() passes the platform on, because the recording made there
    // measures its durations with this clock.
    rig_.platform.manager_options.clock = clock_;
  }
  void start() {
    auto started =
        start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, "Standup");
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  // The durations of `get_recording_state` (null as -1).
  struct Durations {
    double recording, active, total, current;
  };
  // No duration is negative, so -1 keeps a null apart from a real 0.0, far outside the tolerance
  // used below.
  static double value(const Json& v) { return v.is_null() ? -1.0 : v.get<double>(); }
  // Reads the state once, so that all four figures belong to the same moment.
  Durations durations() {
    auto state = get_recording_state();
    return {value(state["recording_duration"]), value(state["active_duration"]), value(state["total_pause_duration"]),
            value(state["current_pause_duration"])};
  }
  // The expected figures add up: recording = active + finished pauses + the running pause, as in
  // {5.5, 2, 2, 1.5}, where 2 + 2 + 1.5 = 5.5. A current of -1 means that no pause is running and
  // counts as nothing in that sum.
  void expect_durations(Durations want) {
    auto got = durations();
    EXPECT_NEAR(got.recording, want.recording, 1e-6);
    EXPECT_NEAR(got.active, want.active, 1e-6);
    EXPECT_NEAR(got.total, want.total, 1e-6);
    EXPECT_NEAR(got.current, want.current, 1e-6);
  }

  std::shared_ptr<core::FakeClock> clock_ = std::make_shared<core::FakeClock>();
  testing::RecordingRig rig_;
  testing::RecordingValues values_;
};

TEST_F(RecordingPause, NoRecording) {
  EXPECT_EQ(pause_active_recording(*rig_.app).error(), "No recording is currently active");
  EXPECT_EQ(resume_active_recording(*rig_.app).error(), "No recording is currently active");
  // Comparing the dumped text also pins which durations are null and that the pause total is 0.0
  // instead.
  EXPECT_EQ(get_recording_state().dump(),
            R"({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,"is_recording":false,"recording_duration":null,"total_pause_duration":0.0})");
  EXPECT_FALSE(is_recording());
  EXPECT_FALSE(is_recording_paused());
  EXPECT_EQ(get_meeting_folder_path(), std::nullopt);
  EXPECT_EQ(get_recording_meeting_name(), std::nullopt);
  EXPECT_EQ(get_transcript_history(), Json::array());
  EXPECT_TRUE(rig_.events->events().empty());
}

// The timeline is 1 s active, 2 s paused, 1 s active, 3 s paused and 1 s active, which makes 8 s
// with 3 s active and 5 s paused.
TEST_F(RecordingPause, PausesAddUpAndTheActiveTimeStandsStill) {
  start();
  // Taken after start(), so that only the requests of the pauses and resumes are counted at the
  // end.
  const std::size_t tray = rig_.tray->requests();
  EXPECT_TRUE(is_recording());
  EXPECT_EQ(get_meeting_folder_path(), rig_.meeting_folder().string());
  EXPECT_EQ(get_recording_meeting_name(), "Standup");
  EXPECT_EQ(get_transcript_history(), Json::array());  // post-call: never filled
  EXPECT_EQ(resume_active_recording(*rig_.app).error(), "Recording is not paused!");

  clock_->advance(1s);
  ASSERT_TRUE(pause_active_recording(*rig_.app).has_value());
  EXPECT_EQ(pause_active_recording(*rig_.app).error(), "Recording is already paused");
  EXPECT_TRUE(is_recording_paused());
  clock_->advance(2s);
  // The running pause is reported by itself and is not in the total yet.
  expect_durations({3, 1, 0, 2});
  ASSERT_TRUE(resume_active_recording(*rig_.app).has_value());
  EXPECT_EQ(resume_active_recording(*rig_.app).error(), "Recording is not paused!");
  // Resuming moves the 2 s from the current pause into the total, and the current pause becomes
  // null.
  expect_durations({3, 1, 2, -1});

  clock_->advance(1s);
  ASSERT_TRUE(pause_active_recording(*rig_.app).has_value());
  clock_->advance(1500ms);
  expect_durations({5.5, 2, 2, 1.5});
  clock_->advance(1500ms);
  expect_durations({7, 2, 2, 3});  // the running pause grows, the active time does not
  auto state = get_recording_state();
  EXPECT_EQ(state["is_paused"], true);
  EXPECT_EQ(state["is_active"], false);
  ASSERT_TRUE(resume_active_recording(*rig_.app).has_value());
  clock_->advance(1s);
  expect_durations({8, 3, 5, -1});
  EXPECT_EQ(get_recording_state()["is_active"], true);

  // Two of each event, nothing for the refused calls; one tray request per success.
  std::vector<std::string> names;
  // The sink also holds whatever else was emitted, so only these two names are kept, in the order
  // they came.
  for (const auto& e : rig_.events->events()) {
    if (e.name == "recording-paused" || e.name == "recording-resumed") names.push_back(e.name + " " + e.payload.dump());
  }
  EXPECT_EQ(names, (std::vector<std::string>{R"(recording-paused {"message":"Recording paused"})",
                                             R"(recording-resumed {"message":"Recording resumed"})",
                                             R"(recording-paused {"message":"Recording paused"})",
                                             R"(recording-resumed {"message":"Recording resumed"})"}));
  EXPECT_EQ(rig_.tray->requests(), tray + 4);
}

// A failed emit is returned as the error, but the pause or resume is not rolled back, and the tray
// is not asked to refresh.
TEST_F(RecordingPause, FailedEmitsLeaveTheFlagChanged) {
  start();
  const std::size_t tray = rig_.tray->requests();
  rig_.events->fail_next("recording-paused", "window is gone");
  EXPECT_EQ(pause_active_recording(*rig_.app).error(), "window is gone");
  EXPECT_TRUE(is_recording_paused());
  // This resume can work only because the pause above took effect in spite of its error.
  rig_.events->fail_next("recording-resumed", "window is gone");
  EXPECT_EQ(resume_active_recording(*rig_.app).error(), "window is gone");
  EXPECT_FALSE(is_recording_paused());
  EXPECT_EQ(rig_.tray->requests(), tray);
}

// Between a fatal error and the end of the stop it starts, the recording is still there
// but no longer active. The stop the error policy asks for runs here, after the checks:
// on its own thread it could end the recording before them, or outlive the test.
TEST_F(RecordingPause, StateStoppedByAFatalError) {
  start();
  // The lock guard is a temporary that goes at the end of this statement; the calls below can take
  // the lock again while the state stays in hand.
  auto recording = (*RECORDING_MANAGER.lock())->state();
  std::atomic<int> stops_asked{0};
  // With this callback in place the fatal error only raises the counter, so the manager is still
  // there for the checks that follow.
  recording->policy_stop_callback.set([&] { ++stops_asked; });
  recording->report_error(AudioErrorKind::PermissionDenied);
  EXPECT_EQ(stops_asked.load(), 1);
  auto state = get_recording_state();
  // The two flags differ here: a recording still exists, but its state no longer counts as active.
  // That is also why the refusals below have another text than the one for no recording at all.
  EXPECT_EQ(state["is_recording"], true);
  EXPECT_EQ(state["is_active"], false);
  EXPECT_EQ(pause_active_recording(*rig_.app).error(), "Cannot pause when not recording");
  EXPECT_EQ(resume_active_recording(*rig_.app).error(), "Cannot resume when not recording");

  stop_recording_ended_by_capture(*rig_.app, recording);
  EXPECT_FALSE(is_recording());
  EXPECT_EQ(pause_active_recording(*rig_.app).error(), "No recording is currently active");
}

}  // namespace
}  // namespace velmora::audio
