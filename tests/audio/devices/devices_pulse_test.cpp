// Device listing and lookup on the PulseAudio server of the test services (virtual
// speakers, the sink that feeds the virtual microphone, and the virtual microphone).
#include <gtest/gtest.h>

#include "audio/devices/device_lookup.h"
#include "audio/devices/discovery.h"
#include "audio/pulse_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

using platform::DataFlow;
using platform::SampleFormat;
using platform::StreamConfig;

// Checks device listing and name lookup against a live PulseAudio server with a fixed set of
// endpoints: two sinks and one source. SetUp skips the tests when that server is not available, so
// the exact names, order and configs below are compared only where they can hold. The tests build
// on each other's layer: the host's endpoints and defaults, the AudioDevice list made from them,
// the lookup from an AudioDevice back to an endpoint and its config, and the list as the JSON
// answer of a command.
class PulseDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  }
  velmora::testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order and destroyed in reverse.
  testing::PulseClientEnv client_env_{dir_};
};

TEST_F(PulseDevices, ListsSinksAndRealSourcesButNoMonitors) {
  auto host = platform::system_audio_host();
  auto endpoints = host->endpoints();
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error();
  const std::vector<platform::Endpoint> expected = {
      {"virtual_speakers", DataFlow::Render, "Virtual_Speakers"},
      {"mic_feed", DataFlow::Render, "Mic_Feed"},
      {"virtual_mic", DataFlow::Capture, "Virtual_Microphone"},
  };
  // Compares whole vectors, so order counts and a monitor source would fail the test as an extra
  // element.
  EXPECT_EQ(*endpoints, expected);

  // The sink that feeds the virtual microphone is an output like any other sink.
  auto devices = list_windows_audio_devices(*host);
  ASSERT_TRUE(devices.has_value());
  const std::vector<AudioDevice> listed = {{"Virtual_Speakers", AudioDeviceType::Output},
                                           {"Mic_Feed", AudioDeviceType::Output},
                                           {"Virtual_Microphone", AudioDeviceType::Input}};
  EXPECT_EQ(*devices, listed);

  auto speakers = host->default_endpoint(DataFlow::Render);
  auto mic = host->default_endpoint(DataFlow::Capture);
  ASSERT_TRUE(speakers && mic);
  EXPECT_EQ(speakers->id, "virtual_speakers");
  EXPECT_EQ(mic->id, "virtual_mic");
  EXPECT_EQ(host->default_config(*speakers), (StreamConfig{2, 48000, SampleFormat::F32}));
  EXPECT_EQ(host->default_config(*mic), (StreamConfig{1, 48000, SampleFormat::F32}));
}

TEST_F(PulseDevices, LookupFindsByBaseNameAndFallsBackToTheDefault) {
  auto host = platform::system_audio_host();
  struct Case {
    AudioDevice device;
    const char* endpoint;
    StreamConfig config;
  };
  // The Mic_Feed row tells a match from a fallback: its endpoint and its single channel both
  // differ from the default output, virtual_speakers with two channels. In the input rows, match
  // and fallback both end at virtual_mic.
  const Case cases[] = {
      {{"Virtual_Microphone (input)", AudioDeviceType::Input}, "virtual_mic", {1, 48000, SampleFormat::F32}},
      {{"Virtual", AudioDeviceType::Input}, "virtual_mic", {1, 48000, SampleFormat::F32}},
      {{"Mic_Feed (output)", AudioDeviceType::Output}, "mic_feed", {1, 48000, SampleFormat::F32}},
      {{"Unplugged Headset (input)", AudioDeviceType::Input}, "virtual_mic", {1, 48000, SampleFormat::F32}},
      {{"Unplugged Speakers (output)", AudioDeviceType::Output}, "virtual_speakers", {2, 48000, SampleFormat::F32}},
      // A monitor is not an input device: its name falls back to the default microphone.
      {{"Monitor of Virtual_Speakers (input)", AudioDeviceType::Input}, "virtual_mic", {1, 48000, SampleFormat::F32}},
  };
  for (const Case& c : cases) {
    auto found = find_device_config(*host, c.device);
    ASSERT_TRUE(found.has_value()) << c.device.name << ": " << found.error();
    EXPECT_EQ(found->endpoint.id, c.endpoint) << c.device.name;
    EXPECT_EQ(found->config, c.config) << c.device.name;
  }
}

TEST_F(PulseDevices, TestHostAnswersTheDeviceList) {
  velmora::testing::TestHost host(testing::pulse_host_options(dir_));
  auto answer = host.invoke("main", "get_audio_devices");
  // Compared as text, so the key order (name before device_type) and the device order are part of
  // what is checked.
  EXPECT_EQ(answer.dump(), R"({"ok":[{"name":"Virtual_Speakers","device_type":"Output"},)"
                           R"({"name":"Mic_Feed","device_type":"Output"},)"
                           R"({"name":"Virtual_Microphone","device_type":"Input"}]})");
}

}  // namespace
}  // namespace velmora::audio
