// Unplugging a device during a recording, on a PulseAudio server of the test's own: the
// microphone's stream reports a removal, system audio goes on, and the device monitor
// sees the device go and come back.
#include <gtest/gtest.h>

#include <sstream>

#include "audio/capture/audio_streams.h"
#include "audio/devices/device_monitor.h"
#include "audio/pulse_test_support.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// The next event that is not a list-size change.
std::optional<DeviceEvent> next_device_event(core::Receiver<DeviceEvent>& rx) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = rx.recv_for(200ms);
    if (e && e->kind != DeviceEvent::Kind::DeviceListChanged) return std::move(*e);
  }
  return std::nullopt;
}

// Waits until `n` more system-audio chunks arrive (or a deadline).
std::size_t read_system_chunks(core::Receiver<AudioChunk>& rx, std::size_t n) {
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen < n && std::chrono::steady_clock::now() < deadline) {
    auto chunk = rx.recv_for(200ms);
    if (chunk && chunk->mark == StreamMark::None && chunk->device_type == DeviceType::System) ++seen;
  }
  return seen;
}

TEST(MonitorUnplug, RemovalIsReportedAndTheReturnIsSeen) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());

  const std::vector<std::string> headset_feed = {"module-null-sink", "sink_name=headset_feed",
                                                 "sink_properties=device.description=Headset_Feed", "rate=48000",
                                                 "channels=1"};
  const std::vector<std::string> headset_mic = {"module-virtual-source", "source_name=headset_mic",
                                                "master=headset_feed.monitor",
                                                "source_properties=device.description=USB_Headset_Mic"};
  ASSERT_FALSE(pulse.load_module(headset_feed).empty());
  std::string mic_module = pulse.load_module(headset_mic);
  ASSERT_FALSE(mic_module.empty());

  auto state = std::make_shared<RecordingState>();
  auto [tx, rx] = core::unbounded_channel<AudioChunk>();
  *state->audio_sender.lock() = std::move(tx);
  state->start();
  AudioStreamManager manager(state);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"USB_Headset_Mic (input)", AudioDeviceType::Input},
                                  AudioDevice{"Virtual_Speakers (output)", AudioDeviceType::Output}, manager));

  DeviceMonitor::Options options;
  options.intervals.while_present = 50ms;
  options.intervals.while_missing = 20ms;
  auto [monitor, events] = DeviceMonitor::create(options);
  ASSERT_TRUE(monitor->start(AudioDevice{"USB_Headset_Mic", AudioDeviceType::Input},
                             AudioDevice{"Virtual_Speakers", AudioDeviceType::Output}));

  ASSERT_TRUE(pulse.unload_module(mic_module));
  // The stream reports the removal to the recording's error policy...
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (state->last_error.get() != AudioErrorKind::DeviceDisconnected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state->last_error.get(), AudioErrorKind::DeviceDisconnected);
  EXPECT_TRUE(state->is_recording.load());  // a removal alone does not end the recording
  // ... and the monitor reports the device gone.
  EXPECT_EQ(next_device_event(events), DeviceEvent::disconnected("USB_Headset_Mic", DeviceRole::Microphone));

  // System audio carries on.
  EXPECT_EQ(read_system_chunks(rx, 20), 20u);

  mic_module = pulse.load_module(headset_mic);
  ASSERT_FALSE(mic_module.empty());
  EXPECT_EQ(next_device_event(events), DeviceEvent::reconnected("USB_Headset_Mic", DeviceRole::Microphone));

  monitor->stop();
  stop_all_audio_streams(manager);
  // No record stream of a client is left on the server (the virtual sources' own
  // records belong to no client: "-").
  auto outputs = pulse.pactl({"list", "short", "source-outputs"});
  EXPECT_EQ(outputs.exit_status, 0);
  std::istringstream lines(outputs.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("\t-\t"), std::string::npos) << "left open: " << line;
  }
}

}  // namespace
}  // namespace velmora::audio
