/*
 * Drives a recording state through start, pause, resume, stop, cleanup and error reports, and
 * checks what each leaves behind. Time comes from a fake clock that moves when a test advances it,
 * so durations can be compared as exact figures. Error reports feed a total and a recoverable
 * count, and the policy ends a recording by the kind of an error or by a count; the tests follow
 * this through the state's fields, callbacks and log records. The last test starts a step earlier,
 * with a stream error's text that is turned into a kind and reported to the same state.
 */
#include "audio/recording_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/log_capture.h"
#include "audio/stream_error.h"

using namespace velmora;
using namespace velmora::audio;
using namespace std::chrono_literals;

namespace {

// Log records are counted by level, target and part of their text, so a target that differs from
// the one logged under would make each "0u" check pass for nothing.
constexpr const char* kStateTarget = "app_lib::audio::recording_state";
constexpr const char* kPipelineTarget = "app_lib::audio::pipeline";

struct Fixture {
  // Must stay above the state: members are initialised in the order they are declared, and the
  // state's initialiser reads this pointer. Both share one clock, so advancing it here moves the
  // state's time.
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  RecordingState state{clock};
};

}  // namespace

TEST(RecordingState, StartsIdleAndStartResetsCountersButNotPauseTotal) {
  Fixture f;
  EXPECT_FALSE(f.state.is_recording);
  EXPECT_FALSE(f.state.elapsed_seconds());
  EXPECT_FALSE(f.state.active_seconds());

  f.state.start();
  f.state.report_error(AudioErrorKind::StreamFailed);
  ASSERT_TRUE(f.state.pause());
  f.clock->advance(2s);
  ASSERT_TRUE(f.state.resume());
  // A second start with no stop between. It zeroes the error figures, while the 2 s of pause from
  // before it stay in the total.
  f.state.start();
  EXPECT_TRUE(f.state.is_recording);
  EXPECT_EQ(f.state.error_count, 0u);
  EXPECT_EQ(f.state.recoverable_error_count, 0u);
  EXPECT_FALSE(f.state.last_error.get());
  EXPECT_DOUBLE_EQ(f.state.total_pause_seconds(), 2.0);
}

TEST(RecordingState, PauseAndResumeRefuseTheWrongStateAndChangeNothing) {
  Fixture f;
  // An idle state is not paused either, yet resume answers that nothing is recording: that check
  // comes before the one for a pause.
  EXPECT_EQ(f.state.pause().error(), "Cannot pause when not recording");
  EXPECT_EQ(f.state.resume().error(), "Cannot resume when not recording");
  EXPECT_FALSE(f.state.is_paused);

  f.state.start();
  EXPECT_EQ(f.state.resume().error(), "Recording is not paused");
  ASSERT_TRUE(f.state.pause());
  auto began = f.state.pause_start.get();
  ASSERT_TRUE(began);
  // Moves the time on so that a refused pause that still overwrote the pause's start would show:
  // the start read below would be 1 s later.
  f.clock->advance(1s);
  EXPECT_EQ(f.state.pause().error(), "Recording is already paused");
  EXPECT_EQ(f.state.pause_start.get(), began);
  EXPECT_TRUE(f.state.is_paused);
}

TEST(RecordingState, ActiveTimeExcludesPausesWhileElapsedTimeKeepsCounting) {
  velmora::testing::LogCapture logs;
  Fixture f;
  f.state.start();
  f.clock->advance(3s);
  ASSERT_TRUE(f.state.pause());
  f.clock->advance(1500ms);
  // While paused: elapsed counts the running pause, active does not.
  EXPECT_DOUBLE_EQ(*f.state.elapsed_seconds(), 4.5);
  // 4.5 s elapsed less the 1.5 s of the pause still running gives 3.0 s, the time before the
  // pause.
  EXPECT_DOUBLE_EQ(*f.state.active_seconds(), 3.0);
  ASSERT_TRUE(f.state.resume());
  EXPECT_EQ(logs.count("INFO", kStateTarget, "Recording resumed after pause of 1.50s"), 1u);
  EXPECT_FALSE(f.state.pause_start.get());
  f.clock->advance(1s);
  // 3 + 1.5 + 1 = 5.5 s elapsed. The finished pause now counts through the total alone, its start
  // being cleared, so it is taken off once: 5.5 - 1.5 = 4.0 s active.
  EXPECT_DOUBLE_EQ(*f.state.elapsed_seconds(), 5.5);
  EXPECT_DOUBLE_EQ(*f.state.active_seconds(), 4.0);
  EXPECT_DOUBLE_EQ(f.state.total_pause_seconds(), 1.5);
}

TEST(RecordingState, StopReleasesSenderAndDevicesButKeepsFigures) {
  velmora::testing::LogCapture logs;
  Fixture f;
  auto [tx, rx] = core::unbounded_channel<AudioChunk>();
  f.state.audio_sender.set(tx);
  // Gives up the test's own sender. While it stayed open, the receiver would find the channel
  // empty rather than closed after the stop.
  tx.close();
  f.state.microphone_device.set(std::make_shared<AudioDevice>(AudioDevice{"Mic", AudioDeviceType::Input}));
  f.state.system_device.set(std::make_shared<AudioDevice>(AudioDevice{"Spk", AudioDeviceType::Output}));
  // A target without a device will do, since the test asks just whether a target is still set.
  f.state.reconnect_target.set(ReconnectTarget{nullptr, DeviceType::System});
  f.state.start();
  ASSERT_TRUE(f.state.pause());
  // A recoverable kind, and the first one, so the recording goes on and it is the stop below that
  // ends it.
  f.state.report_error(AudioErrorKind::BufferOverflow);
  f.clock->advance(2s);

  f.state.stop();
  EXPECT_FALSE(f.state.is_recording);
  EXPECT_FALSE(f.state.is_paused);
  EXPECT_FALSE(f.state.pause_start.get());
  EXPECT_FALSE(f.state.audio_sender.get());
  EXPECT_FALSE(f.state.microphone_device.get());
  EXPECT_FALSE(f.state.system_device.get());
  EXPECT_FALSE(f.state.reconnect_target.get());
  // The state's sender was the last one: the pipeline sees the end of the channel.
  EXPECT_EQ(rx.try_recv().error(), core::RecvError::Closed);
  // The start time outlives the stop, so a summary can still be read afterwards: the clock moved 2
  // s since the start, all of it paused, and elapsed time counts pauses.
  EXPECT_DOUBLE_EQ(*f.state.elapsed_seconds(), 2.0);
  EXPECT_EQ(f.state.error_count, 1u);
  EXPECT_EQ(f.state.last_error.get(), AudioErrorKind::BufferOverflow);

  // Stopping a stopped state is allowed and runs through again, which is why the record is counted
  // twice.
  f.state.stop();
  EXPECT_EQ(logs.count("INFO", kStateTarget, "Recording stopped, device references cleared"), 2u);
}

TEST(RecordingState, CleanupResetsEverything) {
  Fixture f;
  int calls = 0;
  f.state.error_callback.set([&](AudioErrorKind) { ++calls; });
  f.state.start();
  f.state.report_error(AudioErrorKind::DeviceDisconnected);
  // The lines from here to the resume give more fields a value other than their default, so that
  // the checks after the cleanup can tell a reset from a field that was never touched.
  f.state.chunk_stats.set(ChunkStats{7, f.clock->steady_now()});
  f.state.is_reconnecting = true;
  ASSERT_TRUE(f.state.pause());
  f.clock->advance(1s);
  ASSERT_TRUE(f.state.resume());

  f.state.cleanup();
  EXPECT_FALSE(f.state.elapsed_seconds());
  EXPECT_FALSE(f.state.is_reconnecting);
  EXPECT_EQ(f.state.error_count, 0u);
  EXPECT_EQ(f.state.recoverable_error_count, 0u);
  EXPECT_FALSE(f.state.last_error.get());
  EXPECT_EQ(f.state.chunk_stats.get().chunks_sent, 0u);
  EXPECT_FALSE(f.state.chunk_stats.get().last_chunk_time);
  // This is where cleanup differs from start, which keeps the pause total: the 1 s paused above is
  // gone.
  EXPECT_DOUBLE_EQ(f.state.total_pause_seconds(), 0.0);
  f.state.report_error(AudioErrorKind::DeviceDisconnected);
  EXPECT_EQ(calls, 1);  // the callback was released
}

TEST(ErrorPolicy, TenthRecoverableErrorStops) {
  velmora::testing::LogCapture logs;
  Fixture f;
  std::vector<AudioErrorKind> seen;
  f.state.error_callback.set([&](AudioErrorKind k) { seen.push_back(k); });
  f.state.start();
  // Odd rounds report StreamFailed (five times) and even ones BufferOverflow (four times). The
  // recoverable kinds share one count, so these add up to nine, one short of the limit.
  for (int i = 1; i <= 9; ++i) f.state.report_error(i % 2 ? AudioErrorKind::StreamFailed : AudioErrorKind::BufferOverflow);
  EXPECT_TRUE(f.state.is_recording);
  EXPECT_EQ(logs.count("ERROR", kStateTarget, "stopping recording"), 0u);
  f.state.report_error(AudioErrorKind::ProcessingFailed);
  EXPECT_FALSE(f.state.is_recording);
  for (int i = 1; i <= 10; ++i) {
    // The text ends before the kind, which changes from round to round. The closing bracket
    // matters: with it, the search for 1 does not also match the record numbered 10.
    EXPECT_EQ(logs.count("WARN", kStateTarget, fmt::format("Recoverable audio error ({}): ", i)), 1u) << i;
  }
  EXPECT_EQ(logs.count("WARN", kStateTarget, "Recoverable audio error (10): ProcessingFailed"), 1u);
  EXPECT_EQ(logs.count("ERROR", kStateTarget, "Too many recoverable errors (10), stopping recording"), 1u);
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(f.state.last_error.get(), AudioErrorKind::ProcessingFailed);
}

TEST(ErrorPolicy, EveryNonRecoverableKindStopsAtOnceWithoutTouchingTheRecoverableCount) {
  const AudioErrorKind kinds[] = {AudioErrorKind::PermissionDenied,   AudioErrorKind::ChannelClosed,
                                  AudioErrorKind::InitializationFailed, AudioErrorKind::ConfigurationError,
                                  AudioErrorKind::SampleRateUnsupported, AudioErrorKind::SaveFailed};
  for (AudioErrorKind kind : kinds) {
    velmora::testing::LogCapture logs;
    Fixture f;
    f.state.start();
    // Brings the recoverable count to 1 first, so the check below shows that the second report
    // left it alone and did not reset it. The total does take both: 2.
    f.state.report_error(AudioErrorKind::TranscriptionFailed);
    f.state.report_error(kind);
    EXPECT_FALSE(f.state.is_recording) << to_string(kind);
    EXPECT_EQ(f.state.recoverable_error_count, 1u) << to_string(kind);
    EXPECT_EQ(f.state.error_count, 2u);
    EXPECT_EQ(logs.count("ERROR", kStateTarget, std::string("Non-recoverable audio error: ") + to_string(kind)), 1u);
  }
  // The other side of the split, asked of is_recoverable directly, because a single report of
  // these does not stop a recording.
  const AudioErrorKind recoverable[] = {AudioErrorKind::DeviceDisconnected, AudioErrorKind::StreamFailed,
                                        AudioErrorKind::ProcessingFailed, AudioErrorKind::TranscriptionFailed,
                                        AudioErrorKind::BufferOverflow};
  for (AudioErrorKind kind : recoverable) EXPECT_TRUE(is_recoverable(kind)) << to_string(kind);
}

TEST(ErrorPolicy, FromTheFifteenthErrorEveryReportStopsAgain) {
  velmora::testing::LogCapture logs;
  Fixture f;
  f.state.start();
  // Nine recoverable errors stay one below their own limit of ten. Five ChannelClosed then bring
  // the total to 14, one below the limit of 15; the first of them already stops the recording, but
  // later reports are still counted.
  for (int i = 0; i < 9; ++i) f.state.report_error(AudioErrorKind::StreamFailed);
  for (int i = 0; i < 5; ++i) f.state.report_error(AudioErrorKind::ChannelClosed);
  EXPECT_EQ(logs.count("ERROR", kStateTarget, "Too many total audio errors"), 0u);
  f.state.report_error(AudioErrorKind::SaveFailed);
  // The sixteenth report comes when the limit is already passed and the recording long stopped. It
  // is logged again with its own number, so the limit is tested as "at least 15", not "exactly
  // 15".
  f.state.report_error(AudioErrorKind::SaveFailed);
  EXPECT_EQ(logs.count("ERROR", kStateTarget, "Too many total audio errors (15), stopping recording"), 1u);
  EXPECT_EQ(logs.count("ERROR", kStateTarget, "Too many total audio errors (16), stopping recording"), 1u);
  EXPECT_EQ(f.state.error_count, 16u);
  EXPECT_EQ(f.state.recoverable_error_count, 9u);
}

TEST(ErrorPolicy, ConcurrentReportsEachCountOnce) {
  Fixture f;
  // Atomic because the callback runs on the reporting threads, several of which may be in it at
  // once.
  std::atomic<int> callbacks{0};
  f.state.error_callback.set([&](AudioErrorKind) { ++callbacks; });
  f.state.start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) f.state.report_error(AudioErrorKind::BufferOverflow);
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads of 250 reports make 1000. The recording stops early on, so most of these arrive at a
  // stopped state and must still be counted and passed to the callback.
  EXPECT_EQ(f.state.error_count, 1000u);
  EXPECT_EQ(f.state.recoverable_error_count, 1000u);
  EXPECT_EQ(callbacks, 1000);
  EXPECT_FALSE(f.state.is_recording);
}

// The policy-stop callback tells, once, that the error policy ended capture: after the
// report's error callback; never for an error the policy tolerates, and never for a stop
// of anyone else's. Concurrent reports that each stop call it once in all.
TEST(ErrorPolicy, ThePolicyStopIsToldOnceAfterTheErrorCallback) {
  struct Case {
    const char* name;
    std::vector<AudioErrorKind> reports;
    // How many times the policy-stop callback is expected for the whole list of reports, not for
    // each one.
    int told;
  } cases[] = {
      {"tolerated errors", std::vector<AudioErrorKind>(9, AudioErrorKind::StreamFailed), 0},
      {"the tenth recoverable error", std::vector<AudioErrorKind>(10, AudioErrorKind::StreamFailed), 1},
      {"a non-recoverable error, then more", {AudioErrorKind::SaveFailed, AudioErrorKind::ChannelClosed,
                                             AudioErrorKind::StreamFailed}, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<std::string> order;
    f.state.error_callback.set([&](AudioErrorKind kind) { order.push_back(to_string(kind)); });
    f.state.policy_stop_callback.set([&] { order.push_back("policy stop"); });
    f.state.start();
    for (auto kind : c.reports) f.state.report_error(kind);
    EXPECT_EQ(std::count(order.begin(), order.end(), "policy stop"), c.told) << c.name;
    if (c.told) {
      // Right after the report that stopped.
      auto at = std::find(order.begin(), order.end(), "policy stop") - order.begin();
      // Up to the stop, the order holds one entry for each report, so both lists share their
      // indexes. With ten StreamFailed, "policy stop" sits at index 10 and entry 9 must be the
      // tenth report's kind.
      EXPECT_EQ(order[static_cast<std::size_t>(at) - 1], to_string(c.reports[static_cast<std::size_t>(at) - 1]))
          << c.name;
    }
  }

  Fixture stopped;
  int told = 0;
  stopped.state.policy_stop_callback.set([&] { ++told; });
  stopped.state.start();
  stopped.state.stop();
  EXPECT_EQ(told, 0);

  Fixture racing;
  std::atomic<int> racing_told{0};
  racing.state.policy_stop_callback.set([&] { ++racing_told; });
  racing.state.start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each of the 80 reports is of a kind that stops by itself, so the threads compete for the
      // one change from recording to stopped, and just the winner may call back.
      for (int i = 0; i < 20; ++i) racing.state.report_error(AudioErrorKind::PermissionDenied);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(racing_told, 1);
}

TEST(StreamErrors, TextsMapToKindsByTheFirstMatchingRule) {
  struct Case {
    const char* text;
    AudioErrorKind kind;
    bool disconnect_record;
    // Tells the fallback from a rule that matched: "stream failed to start" and "timeout" both end
    // as StreamFailed, but only the second is logged as unknown.
    bool unknown_record;
  };
  // Upper and lower case are treated alike. "device removed: permission lost" would fit two rules
  // and the disconnect rule wins. "access is denied" lacks the unbroken words "access denied", so
  // it falls through to StreamFailed.
  const Case cases[] = {
      {"DEVICE NOT FOUND", AudioErrorKind::DeviceDisconnected, true, false},
      {"The device is no longer available", AudioErrorKind::DeviceDisconnected, true, false},
      {"no such device (os error 19)", AudioErrorKind::DeviceDisconnected, true, false},
      {"device removed: permission lost", AudioErrorKind::DeviceDisconnected, true, false},
      {"Access denied by the system", AudioErrorKind::PermissionDenied, false, false},
      {"Permission to record was refused", AudioErrorKind::PermissionDenied, false, false},
      {"access is denied", AudioErrorKind::StreamFailed, false, true},
      {"Channel closed", AudioErrorKind::ChannelClosed, false, false},
      {"stream failed to start", AudioErrorKind::StreamFailed, false, false},
      {"timeout", AudioErrorKind::StreamFailed, false, true},
      {"", AudioErrorKind::StreamFailed, false, true},
  };
  for (const Case& c : cases) {
    velmora::testing::LogCapture logs;
    Fixture f;
    f.state.start();
    AudioDevice device{"USB Mic", AudioDeviceType::Input};
    // The call does two things: it returns the kind and also reports it to the state, as the last
    // error and the count of 1 show.
    EXPECT_EQ(classify_stream_error(c.text, device, f.state), c.kind) << c.text;
    EXPECT_EQ(f.state.last_error.get(), c.kind) << c.text;
    EXPECT_EQ(f.state.error_count, 1u);
    EXPECT_EQ(logs.count("ERROR", kPipelineTarget, fmt::format("Audio stream error for USB Mic: {}", c.text)), 1u);
    EXPECT_EQ(logs.count("WARN", kPipelineTarget, "🔌 Device disconnect detected for: USB Mic"),
              c.disconnect_record ? 1u : 0u)
        << c.text;
    EXPECT_EQ(logs.count("WARN", kPipelineTarget, fmt::format("Unknown audio error: {}", c.text)),
              c.unknown_record ? 1u : 0u)
        << c.text;
    // A permission failure or a closed channel stops at once; the others are tolerated.
    EXPECT_EQ(f.state.is_recording.load(), is_recoverable(c.kind)) << c.text;
  }
}
