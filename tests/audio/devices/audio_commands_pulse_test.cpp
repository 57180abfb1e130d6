// The small audio commands and the level events through velmora-testhost, on the
// PulseAudio server of the test services (virtual speakers, the sink that feeds the
// virtual microphone, the virtual microphone) and on a private server without devices.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/pulse_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Gives each test its own host process, set up by SetUp and driven through call(). Members are
// destroyed in reverse order, so the host goes first, then the client environment, then the
// directory that both were built from.
class AudioCommandsOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no body meets a null host_.
    if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
    host_ = std::make_unique<velmora::testing::TestHost>(testing::pulse_host_options(dir_));
  }
  // Answers are compared as dumped text, so key order and number form count as well: a sample_rate
  // of 48000.0 would not match 48000.
  Json call(std::string_view cmd, const Json& args = Json::object()) { return host_->invoke("main", cmd, args); }

  velmora::testing::TempDir dir_;
  testing::PulseClientEnv client_env_{dir_};
  // A pointer, because the host may be built only after the server check in SetUp; client_env_ is
  // already in place by then.
  std::unique_ptr<velmora::testing::TestHost> host_;
};

TEST_F(AudioCommandsOnPulse, OutputPermissionAndDeviceAnswers) {
  struct Case {
    const char* cmd;
    const char* answer;
  };
  // Both kinds of answer are pinned here: a result under "ok", which may be null, and a failure
  // text under "err".
  const Case cases[] = {
      {"get_active_audio_output",
       R"({"ok":{"device_name":"Virtual_Speakers","is_bluetooth":false,"sample_rate":48000,"device_type":"Speaker"}})"},
      {"list_system_audio_devices_command", R"({"ok":["Virtual_Speakers","Mic_Feed"]})"},
      {"check_system_audio_permissions_command", R"({"ok":true})"},
      {"trigger_system_audio_permission_command", R"({"ok":true})"},
      {"request_screen_recording_permission_command", R"({"ok":null})"},
      {"check_screen_recording_permission_command", R"({"ok":true})"},
      {"start_system_audio_capture_command",
       R"({"err":"Failed to start system audio capture: System audio capture not yet implemented for this platform"})"},
      {"trigger_microphone_permission", R"({"ok":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.cmd).dump(), c.answer) << c.cmd;
  // The log lines are awaited rather than read once, since a command's answer may arrive before
  // the host's output does.
  EXPECT_TRUE(host_->wait_for_output("[trigger_audio_permission] Stream played successfully - permission granted"));
  EXPECT_TRUE(host_->wait_for_output("System audio permissions not required on this platform"));
}

TEST_F(AudioCommandsOnPulse, SystemAudioMonitoringSequence) {
  // The order is the test: each step depends on the state left by the one before. The second start
  // and the second stop must be refused, and the status reads in between show that the flag
  // follows the accepted calls only.
  const std::pair<const char*, const char*> steps[] = {
      {"get_system_audio_monitoring_status", R"({"ok":false})"},
      {"start_system_audio_monitoring", R"({"ok":null})"},
      {"get_system_audio_monitoring_status", R"({"ok":true})"},
      {"start_system_audio_monitoring", R"({"err":"System audio monitoring is already active"})"},
      {"stop_system_audio_monitoring", R"({"ok":null})"},
      {"get_system_audio_monitoring_status", R"({"ok":false})"},
      {"stop_system_audio_monitoring", R"({"err":"System audio monitoring is not active"})"},
  };
  for (const auto& [cmd, answer] : steps) EXPECT_EQ(call(cmd).dump(), answer) << cmd;
  EXPECT_TRUE(host_->wait_for_output("System audio detection is only supported on macOS"));
}

// The expected RMS level after a number of passes. The phase is summed in float one step at a
// time, because passes * 0.1f would round differently. One pass gives sin(0.1) * 0.8 = 0.0799;
// twenty give sin(2.0) * 0.8 = 0.727.
float level_after(int passes) {
  float phase = 0.0f;
  for (int i = 0; i < passes; ++i) phase += 0.1f;
  return std::fabs(std::sin(phase)) * 0.8f;
}

TEST_F(AudioCommandsOnPulse, LevelEventsStartRestartAndStop) {
  // Subscribed before monitoring starts, because the checks below expect the very first pass; a
  // later subscription could miss it.
  auto events = host_->events("main");
  ASSERT_TRUE(events);
  EXPECT_EQ(call("is_audio_level_monitoring").dump(), R"({"ok":false})");
  EXPECT_EQ(call("start_audio_level_monitoring", {{"deviceNames", {"Virtual_Microphone", "Mic_Feed"}}}).dump(),
            R"({"ok":null})");
  EXPECT_EQ(call("is_audio_level_monitoring").dump(), R"({"ok":true})");

  // The host's other events (its first-launch notice) are passed over.
  auto first = events->next_named("audio-levels");
  ASSERT_TRUE(first);
  const Json& levels = first->data["levels"];
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0]["device_name"], "Virtual_Microphone");
  EXPECT_EQ(levels[1]["device_name"], "Mic_Feed");
  for (const auto& level : levels) {
    EXPECT_EQ(level["device_type"], "input");
    // The level of pass one, the same as level_after(1). The peak below is 1.2 times the unrounded
    // RMS level: 0.07987 * 1.2 = 0.0958.
    EXPECT_NEAR(level["rms_level"].get<double>(), 0.0799, 1e-4);
    EXPECT_NEAR(level["peak_level"].get<double>(), 0.0958, 1e-4);
    EXPECT_EQ(level["is_active"], false);
  }
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The stamp is in milliseconds since the Unix epoch. The wide margin of one minute allows for a
  // slow machine but still catches a value in seconds.
  EXPECT_NEAR(first->data["timestamp"].get<double>(), static_cast<double>(now_ms), 60'000.0);
  // Moves the first stream at least five passes on, to sin(0.5) * 0.8 = 0.384 or beyond, so a
  // restart that kept the old phase could not pass for a fresh one.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(events->next_named("audio-levels"));

  // A restart: one stream of events afterwards, beginning again at the first pass.
  EXPECT_EQ(call("start_audio_level_monitoring", {{"deviceNames", {"Restarted"}}}).dump(), R"({"ok":null})");
  std::vector<velmora::testing::SseEvent> after;
  // Leftover events of the first stream are dropped until "Restarted" appears. From then on every
  // event is kept whatever its name, so an old stream still running beside the new one fails the
  // name check below.
  while (after.size() < 20) {
    auto e = events->next_named("audio-levels", 5s);
    ASSERT_TRUE(e);
    if (e->data["levels"][0]["device_name"] == "Restarted" || !after.empty()) after.push_back(std::move(*e));
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].data["levels"].size(), 1u) << i;
    EXPECT_EQ(after[i].data["levels"][0]["device_name"], "Restarted") << i;
    // Event i must be pass i + 1 exactly: a lost or doubled event, or a phase not reset, shifts
    // all later levels away from the expected ones.
    EXPECT_NEAR(after[i].data["levels"][0]["rms_level"].get<double>(), level_after(static_cast<int>(i + 1)), 1e-6)
        << i;
  }

  EXPECT_EQ(call("stop_audio_level_monitoring").dump(), R"({"ok":null})");
  // Read after the stop has answered, so an event stamped later than this comes from a pass that
  // outlived the stop.
  const double stop_answered_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count());
  EXPECT_EQ(call("is_audio_level_monitoring").dump(), R"({"ok":false})");
  // Events made before the stop may still be on their way (a loaded machine reads them
  // late); after the stop has answered, at most the pass under way may still report.
  int after_stop = 0;
  int arrived = 0;
  // Ends at the first 400 ms without an event; the cap of 100 keeps a stream that never stops from
  // hanging the test.
  while (arrived < 100) {
    auto e = events->next_named("audio-levels", 400ms);
    if (!e) break;
    ++arrived;
    // Judged by when the event was made, not by when it arrived, so late delivery alone is not
    // counted.
    if (e->data["timestamp"].get<double>() > stop_answered_ms) ++after_stop;
  }
  EXPECT_LT(arrived, 100) << "the levels kept coming after the stop";
  EXPECT_LE(after_stop, 1);
  EXPECT_TRUE(host_->wait_for_output("Audio level monitoring task ended"));
}

TEST(AudioCommandsWithoutDevices, AnswersOnAServerWithNoDevices) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  // Unloading by module name removes every instance of it, so the test needs no module index.
  ASSERT_EQ(pulse.pactl({"unload-module", "module-virtual-source"}).exit_status, 0);
  ASSERT_EQ(pulse.pactl({"unload-module", "module-null-sink"}).exit_status, 0);
  // Confirms the precondition: with a sink still present, the "No default output device found"
  // answer below would not be tested.
  ASSERT_EQ(pulse.pactl({"list", "short", "sinks"}).out, "");

  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  velmora::testing::TestHost host(options);
  // Having no device is an error only for the active output. The list is a plain empty array, the
  // permission check still answers true, and the microphone trigger reports false instead of
  // failing.
  const std::pair<const char*, const char*> cases[] = {
      {"get_active_audio_output", R"({"err":"Failed to get audio output info: No default output device found"})"},
      {"check_system_audio_permissions_command", R"({"ok":true})"},
      {"list_system_audio_devices_command", R"({"ok":[]})"},
      {"trigger_microphone_permission", R"({"ok":false})"},
  };
  for (const auto& [cmd, answer] : cases) EXPECT_EQ(host.invoke("main", cmd).dump(), answer) << cmd;
  EXPECT_TRUE(host.wait_for_output(
      "[trigger_audio_permission] No default input device found - permission likely denied"));
}

}  // namespace
}  // namespace velmora::audio
