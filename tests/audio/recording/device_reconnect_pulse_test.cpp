// A microphone lost and taken up again during a recording, on a PulseAudio server of the
// test's own: the front end's polling sees the device go and come back, the recording
// takes it up again by itself, and a manual reconnection works on it as well.
#include <gtest/gtest.h>

#include <thread>

#include "audio/pulse_test_support.h"
#include "audio/recording/device_reconnect.h"
#include "audio/recording/recording_control_rig.h"

namespace velmora::audio {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Polls `poll_audio_device_events` until an event of `type` arrives (list changes
// skipped); null after the deadline.
Json poll_until(const char* type) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    Json event = poll_audio_device_events();
    if (event.is_object() && event["type"] == type) return event;
    if (event.is_null()) std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// Waits until the recording has sent `n` more chunks; true when that happened in time.
bool chunks_flow(RecordingState& state, std::uint64_t n) {
  const auto from = state.chunk_stats.get().chunks_sent;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state.chunk_stats.get().chunks_sent >= from + n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(DeviceReconnectOnPulse, LostMicrophoneIsTakenUpAgain) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());
  ASSERT_FALSE(pulse
                   .load_module({"module-null-sink", "sink_name=headset_feed",
                                 "sink_properties=device.description=Headset_Feed", "rate=48000", "channels=1"})
                   .empty());
  const std::vector<std::string> headset_mic = {"module-virtual-source", "source_name=headset_mic",
                                                "master=headset_feed.monitor",
                                                "source_properties=device.description=USB_Headset_Mic"};
  std::string mic_module = pulse.load_module(headset_mic);
  ASSERT_FALSE(mic_module.empty());

  testing::RecordingRig rig;
  testing::RecordingValues values;
  values.events = rig.events;
  rig.platform.audio_host = platform::system_audio_host();
  rig.platform.manager_options.device_monitor.intervals.while_present = 50ms;
  rig.platform.manager_options.device_monitor.intervals.while_missing = 20ms;
  // The microphone alone, so that every chunk counted is one of its own.
  auto started = start_recording_with_named_devices(*rig.app, rig.platform, "USB_Headset_Mic (input)", std::nullopt,
                                                    "Headset call");
  ASSERT_TRUE(started.has_value()) << started.error();
  auto state = (*RECORDING_MANAGER.lock())->state();
  ASSERT_TRUE(chunks_flow(*state, 20));

  ASSERT_TRUE(pulse.unload_module(mic_module));
  EXPECT_EQ(poll_until("DeviceDisconnected"),
            Json({{"type", "DeviceDisconnected"}, {"device_name", "USB_Headset_Mic"}, {"device_type", "Microphone"}}));
  mic_module = pulse.load_module(headset_mic);
  ASSERT_FALSE(mic_module.empty());
  EXPECT_EQ(poll_until("DeviceReconnected"),
            Json({{"type", "DeviceReconnected"}, {"device_name", "USB_Headset_Mic"}, {"device_type", "Microphone"}}));

  // Taken up by the recording itself: its chunks flow again without the page's help.
  EXPECT_TRUE(chunks_flow(*state, 20));
  auto reconnected = attempt_device_reconnect(*rig.app, "USB_Headset_Mic", "Microphone");
  ASSERT_TRUE(reconnected.has_value()) << reconnected.error();
  EXPECT_TRUE(*reconnected);
  EXPECT_TRUE(chunks_flow(*state, 20));
  EXPECT_EQ(state->microphone_device.get()->name, "USB_Headset_Mic");
  EXPECT_TRUE(state->is_recording.load());
  // Nothing in the recording marks a reconnection in progress.
  EXPECT_EQ(get_reconnection_status().dump(), R"({"is_reconnecting":false,"disconnected_device":null})");
}

}  // namespace
}  // namespace velmora::audio
