// The virtual microphone lost and back during a recording of both sources, through
// velmora-testhost as the pages drive it, on a PulseAudio server of the test's own (the
// rig of the test services): a 1 kHz tone with a 1.5 kHz marker every half second is
// played into the microphone's feed the whole time, and a 500 Hz tone with a 2 kHz marker
// every half second into the speakers, while the microphone's source is unloaded and
// loaded again. The recording takes the microphone up again by itself, the page can see
// which device is missing meanwhile, the system audio goes on without a gap (every one of
// its markers is in audio.mp4, nothing is digital silence), the returning microphone
// lands where it was captured beside the system audio, and audio.mp4 keeps the
// recording's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "audio/marked_tone.h"
#include "audio/pulse_test_support.h"
#include "audio/saving/saver_test_support.h"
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

// Where each marker of the microphone sits against the system's markers next to it (in
// seconds, within a quarter second either way): the median of the offsets.
double offset_to_the_system(const std::vector<double>& mic, const std::vector<double>& system) {
  std::vector<double> offsets;
  for (double m : mic) {
    auto next = std::lower_bound(system.begin(), system.end(), m);
    double best = 1.0;
    if (next != system.end()) best = *next - m;
    if (next != system.begin() && m - *(next - 1) < std::abs(best)) best = *(next - 1) - m;
    offsets.push_back(best);
  }
  if (offsets.empty()) return 1.0;
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  return offsets[offsets.size() / 2];
}

// The lines of the host's log that tell where the recording's audio came and went (the
// capture summaries, the pipeline's sources beginning and ending, the reconnection): what a
// failed check of the saved length is read beside.
std::string capture_story(const std::string& output) {
  std::istringstream lines(output);
  std::string story;
  for (std::string line; std::getline(lines, line);) {
    for (const char* mark : {"Capture summary", "🔊", "🔇", "econnect"}) {
      if (line.find(mark) != std::string::npos) {
        story += line + "\n";
        break;
      }
    }
  }
  return story;
}

TEST(DeviceReturnOnTheBridge, TheLostMicrophoneComesBackInPlaceAndTheSystemAudioGoesOn) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());
  testing::MarkedTonePlayers tones(pulse, 90);  // until the end of the test
  ASSERT_TRUE(tones.started());
  // The feed's sink keeps its short latency while the microphone is gone, so that the
  // microphone's markers stay where they are played.
  testing::MonitorKeeper keeper(pulse.dir().path(), "mic_feed", pulse.env());
  ASSERT_TRUE(keeper.started());

  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  velmora::testing::TestHost host(options);
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  auto missing = [&] { return call("get_capture_status")["ok"]["missing_devices"].size(); };

  ASSERT_EQ(call("start_recording", testing::virtual_devices_recording("Lost mic")), Json({{"ok", nullptr}}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(missing(), 0u);
  std::this_thread::sleep_for(5s);

  const std::string module = virtual_microphone_module(pulse);
  ASSERT_FALSE(module.empty()) << pulse.pactl({"list", "short", "modules"}).out;
  ASSERT_TRUE(pulse.unload_module(module));
  EXPECT_TRUE(eventually([&] { return missing() == 1u; }, scaled(20s)));
  EXPECT_EQ(
      call("get_capture_status").dump(),
      R"({"ok":{"capturing":true,"missing_devices":[{"device_name":"Virtual_Microphone","device_type":"Microphone"}]}})");
  std::this_thread::sleep_for(4s);

  ASSERT_FALSE(pulse.load_module(kVirtualMicrophone).empty());
  // The monitor sees it back within one check (2 s while a device is missing).
  EXPECT_TRUE(eventually([&] { return missing() == 0u; }, scaled(30s)));
  EXPECT_TRUE(host.wait_for_output("✅ Automatic reconnection successful"));
  // The waits alone make the 15 s that the saved length is checked against, and more:
  // both streams' first audio comes up to 2.7 s after the start on these virtual devices,
  // and the device checks may see the loss and the return at once.
  std::this_thread::sleep_for(9s);

  const std::chrono::duration<double> recording_time = std::chrono::steady_clock::now() - started;
  const auto save_path = host.data_dir() / "saved" / "lost-mic.json";
  ASSERT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}}}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(host.output().find("Replacing the System stream"), std::string::npos) << "the system stream ran on";

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(host.data_dir() / "Music" / "Velmora Recordings")) {
    folders.push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  auto metadata = core::parse_json(velmora::testing::read_file(folders[0] / "metadata.json"));
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE((*metadata)["duration_seconds"].is_number());
  const double recorded = (*metadata)["duration_seconds"].get<double>();
  EXPECT_GE(recorded, 15.0) << "recorded for " << recording_time.count() << " s from the start's answer to the stop; "
                            << "the host's log:\n"
                            << capture_story(host.output());

  const auto audio_file = folders[0] / "audio.mp4";
  auto length = testing::probe_duration(audio_file);
  ASSERT_TRUE(length.has_value());
  EXPECT_NEAR(*length, recorded, 3.0) << "audio.mp4 against the recorded time";

  const auto samples = testing::decode_mono_48k(audio_file);
  ASSERT_GT(samples.size(), 14u * 48'000u);
  const double end = static_cast<double>(samples.size()) / 48'000.0;
  // The microphone's tone (about 0.1 once normalised), every 50 ms: gone after some 5 s,
  // back some seconds later.
  auto voice_at = [&](double t) {
    return velmora::testing::tone_level(samples, static_cast<std::size_t>(t * 48'000), 1000);
  };
  double lost = 0, back = 0;
  for (double t = 2.0; t < end - 1.0 && back == 0; t += 0.05) {
    if (lost == 0 && voice_at(t) < 0.01 && voice_at(t + 0.05) < 0.01) lost = t;
    if (lost > 0 && t > lost + 1.0 && voice_at(t) > 0.05 && voice_at(t + 0.05) > 0.05) back = t;
  }
  ASSERT_GT(lost, 3.0) << "the microphone before the loss";
  ASSERT_GT(back, lost + 3.0) << "the microphone after the return";
  EXPECT_LT(voice_at((lost + back) / 2), 0.01) << "nothing of the microphone while it was gone";

  // Every marker of the system audio is there, half a second after the one before, from
  // its first audio on: the first marker comes within half a second of its first sound.
  // When that first sound comes depends on the machine: a null sink that nobody records
  // renders ahead in blocks of up to two seconds, and on a slow machine the system stream
  // opens a while after the microphone's.
  const auto system_markers = velmora::testing::others_markers(samples, end - 0.1);
  velmora::testing::expect_half_second_markers(system_markers, "system");
  ASSERT_FALSE(system_markers.empty());
  const double system_from = velmora::testing::first_sound_of_others(samples);
  EXPECT_LT(system_markers.front(), system_from + 0.55) << "the system audio begins at " << system_from << " s";
  EXPECT_GT(system_markers.back(), end - 0.7);
  // No digital silence anywhere: 5 ms without a sample above 1e-3.
  std::size_t quiet = 0, longest = 0, longest_at = 0;
  for (std::size_t i = 0; i < samples.size() - 4'800; ++i) {
    quiet = std::abs(samples[i]) < 1e-3f ? quiet + 1 : 0;
    if (quiet > longest) longest = quiet, longest_at = i;
  }
  EXPECT_LT(longest, 240u) << "digital silence up to " << static_cast<double>(longest_at) / 48'000 << " s";

  // The returning microphone lands where it was captured: its markers sit against the
  // system's as they did before the loss.
  const auto before = velmora::testing::marker_centres(samples, 1500, 0.05, true, 0.5, lost - 0.1);
  const auto after = velmora::testing::marker_centres(samples, 1500, 0.05, true, back + 0.1, end - 0.5);
  ASSERT_GE(before.size(), 4u);
  ASSERT_GE(after.size(), 4u);
  EXPECT_NEAR(offset_to_the_system(after, system_markers), offset_to_the_system(before, system_markers), 0.02);
}

}  // namespace
}  // namespace velmora::audio
