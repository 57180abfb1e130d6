// The virtual microphone lost and back during a recording, through velmora-testhost as
// the pages drive it, on a PulseAudio server of the test's own (the rig of the test
// services): a 1 kHz tone is played into the microphone's feed the whole time, and its
// source is unloaded and loaded again while the recording runs. The recording takes the
// microphone up again by itself, the page can see that nothing was captured meanwhile,
// and audio.mp4 keeps the recording's length with the tone after the return.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "audio/pulse_test_support.h"
#include "audio/saving/saver_test_support.h"
#include "audio/sine_fit.h"
#include "support/eventually.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::scaled;

const std::vector<std::string> kVirtualMicrophone = {"module-virtual-source", "source_name=virtual_mic",
                                                     "master=mic_feed.monitor",
                                                     "source_properties=device.description=Virtual_Microphone"};

// The index of the module that makes the virtual microphone; empty when none is loaded.
std::string virtual_microphone_module(const testing::PrivatePulse& pulse) {
  std::istringstream lines(pulse.pactl({"list", "short", "modules"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-virtual-source") != std::string::npos && line.find("source_name=virtual_mic") != std::string::npos) {
      return line.substr(0, line.find('\t'));
    }
  }
  return {};
}

TEST(DeviceReturnOnTheBridge, TheLostMicrophoneIsRecordedAgainAndTheTimelineKeepsItsLength) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());
  const auto tone = pulse.dir() / "tone.wav";
  ASSERT_EQ(velmora::testing::run_process({testing::real_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=1000:sample_rate=48000:duration=90", "-af", "volume=0.5",
                                           "-ac", "1", tone.string()})
                .exit_status,
            0);
  testing::SpeechPlayer feed(tone, "mic_feed", pulse.env());  // until the end of the test
  ASSERT_TRUE(feed.started());

  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  velmora::testing::TestHost host(options);
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  auto capturing = [&] { return call("get_capture_status")["ok"]["capturing"] == true; };

  ASSERT_EQ(call("start_recording", {{"micDeviceName", "Virtual_Microphone (input)"}, {"meetingName", "Lost mic"}}),
            Json({{"ok", nullptr}}));
  EXPECT_TRUE(capturing());
  std::this_thread::sleep_for(5s);

  const std::string module = virtual_microphone_module(pulse);
  ASSERT_FALSE(module.empty()) << pulse.pactl({"list", "short", "modules"}).out;
  ASSERT_TRUE(pulse.unload_module(module));
  EXPECT_TRUE(eventually([&] { return !capturing(); }, scaled(20s)));
  EXPECT_EQ(call("get_capture_status").dump(),
            R"({"ok":{"capturing":false,"missing_devices":[{"device_name":"Virtual_Microphone","device_type":"Microphone"}]}})");
  std::this_thread::sleep_for(4s);

  ASSERT_FALSE(pulse.load_module(kVirtualMicrophone).empty());
  // The monitor sees it back within one check (2 s while a device is missing).
  EXPECT_TRUE(eventually([&] { return capturing(); }, scaled(30s)));
  EXPECT_TRUE(host.wait_for_output("✅ Automatic reconnection successful"));
  std::this_thread::sleep_for(8s);

  const auto save_path = host.data_dir() / "saved" / "lost-mic.json";
  ASSERT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}}}}), Json({{"ok", nullptr}}));

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(host.data_dir() / "Music" / "Velmora Recordings")) {
    folders.push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  auto metadata = core::parse_json(velmora::testing::read_file(folders[0] / "metadata.json"));
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE((*metadata)["duration_seconds"].is_number());
  const double recorded = (*metadata)["duration_seconds"].get<double>();
  EXPECT_GE(recorded, 17.0);

  const auto audio_file = folders[0] / "audio.mp4";
  auto length = testing::probe_duration(audio_file);
  ASSERT_TRUE(length.has_value());
  EXPECT_NEAR(*length, recorded, 3.0) << "audio.mp4 against the recorded time";

  // The tone before the loss and after the return; the gap between is silence.
  const auto samples = testing::decode_mono_48k(audio_file);
  ASSERT_GT(samples.size(), 15u * 48'000u);
  auto tone_in = [&](double from_s, double to_s) {
    return velmora::testing::fit_sine(samples, static_cast<std::size_t>(from_s * 48'000),
                                      static_cast<std::size_t>(to_s * 48'000), 1000.0, 48'000.0);
  };
  const double end = static_cast<double>(samples.size()) / 48'000.0;
  EXPECT_GT(tone_in(2.0, 4.0).amplitude, 0.05) << "before the loss";
  EXPECT_GT(tone_in(end - 5.0, end - 1.0).amplitude, 0.05) << "after the return";
  EXPECT_LT(velmora::testing::rms(std::vector<float>(samples.begin() + 6.5 * 48000, samples.begin() + 8.5 * 48000)), 0.01)
      << "the time without the microphone";
}

}  // namespace
}  // namespace velmora::audio
