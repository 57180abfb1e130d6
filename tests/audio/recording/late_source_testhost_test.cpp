// A system source that starts late, through velmora-testhost as the pages drive it, on a
// PulseAudio server of the test's own: the speakers are suspended when the recording
// starts and woken 1.5 s later, so their monitor delivers its first audio well after the
// microphone's (as a loaded sound server, or an output that wakes late, does). A 1 kHz
// tone with a 1.5 kHz marker every half second is played into the microphone's feed, a
// 500 Hz tone with a 2 kHz marker into the speakers. No microphone sample is dropped
// while the system audio is awaited (the markers stay half a second apart), the system
// track is silence until its first audio and then carries its markers, and the saved
// audio ends with the last captured sample.
#include <gtest/gtest.h>

#include <regex>
#include <string>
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
using velmora::testing::scaled;

// The first number that `pattern` (one group) finds in `text`; -1 when none.
double number_after(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stod(match[1].str());
}

TEST(LateSourceOnTheBridge, TheMicrophoneLosesNothingWhileTheSystemAudioStartsLate) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());
  testing::MarkedTonePlayers tones(pulse, 60);
  testing::MonitorKeeper feed_keeper(pulse.dir().path(), "mic_feed", pulse.env());
  testing::MonitorKeeper speakers_keeper(pulse.dir().path(), "virtual_speakers", pulse.env());
  ASSERT_TRUE(tones.started() && feed_keeper.started() && speakers_keeper.started());
  // Both sinks deliver at once from now on, until the speakers are suspended.
  ASSERT_TRUE(feed_keeper.wait_until_live(scaled(20s)));
  ASSERT_TRUE(speakers_keeper.wait_until_live(scaled(20s)));
  ASSERT_EQ(pulse.pactl({"suspend-sink", "virtual_speakers", "1"}).exit_status, 0);

  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  velmora::testing::TestHost host(options);
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  ASSERT_EQ(call("start_recording", testing::virtual_devices_recording("Late system")), Json({{"ok", nullptr}}));
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(pulse.pactl({"suspend-sink", "virtual_speakers", "0"}).exit_status, 0);
  std::this_thread::sleep_for(6s);
  const auto save_path = host.data_dir() / "saved" / "late-system.json";
  ASSERT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}}}}), Json({{"ok", nullptr}}));

  const std::string output = host.output();
  EXPECT_EQ(output.find("buffer overflow"), std::string::npos) << "nothing dropped while the system audio was awaited";
  const double system_begins = number_after(output, "🔊 System audio begins at ([0-9.]+)s beside the Microphone audio");
  EXPECT_GE(system_begins, 1.0) << "the system audio came late";
  const double captured =
      number_after(output, "Capture summary for microphone 'Virtual_Microphone': ([0-9.]+)s of audio");
  ASSERT_GT(captured, 6.0);

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(host.data_dir() / "Music" / "Velmora Recordings")) {
    folders.push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  const auto audio_file = folders[0] / "audio.mp4";
  auto length = testing::probe_duration(audio_file);
  ASSERT_TRUE(length.has_value());
  // Everything the microphone captured, to within one window (and the few blocks it
  // delivered between the stop and the end of its stream).
  EXPECT_NEAR(*length, captured, 0.06) << "audio.mp4 against the microphone's captured audio";

  const auto samples = testing::decode_mono_48k(audio_file);
  const double end = static_cast<double>(samples.size()) / 48'000.0;
  ASSERT_GT(end, 6.0);
  // The microphone's markers from the start to the end, none moved by a dropped sample.
  const auto voice_markers = velmora::testing::voice_markers(samples, end - 0.1);
  velmora::testing::expect_half_second_markers(voice_markers, "microphone");
  ASSERT_FALSE(voice_markers.empty());
  EXPECT_LT(voice_markers.front(), 0.6);
  EXPECT_GT(voice_markers.back(), end - 0.7);
  // The system track: silence up to its first audio, its markers from there on. Its
  // sound is the 500 Hz tone or, for a marker's length, the 2 kHz marker in its place
  // (the microphone's own markers leak a little into the 2 kHz band, so the silence
  // before is told by the tone alone).
  auto tone_at = [&](double t) {
    return velmora::testing::tone_level(samples, static_cast<std::size_t>(t * 48'000), 500);
  };
  auto others_at = [&](double t) {
    return tone_at(t) + velmora::testing::tone_level(samples, static_cast<std::size_t>(t * 48'000), 2000);
  };
  ASSERT_GT(system_begins, 0.0);
  for (double t = 0.0; t < system_begins - 0.05; t += 0.05) EXPECT_LT(tone_at(t), 0.01) << t << " s";
  double first_tone = end;
  for (double t = 0.0; t < end; t += 0.005) {
    if (tone_at(t) > 0.1) {
      first_tone = t;
      break;
    }
  }
  EXPECT_GT(others_at(system_begins + 0.1), 0.1) << "the system audio begins at " << system_begins
                                                 << " s by the log; its tone first sounds at " << first_tone << " s";
  const auto system_markers = velmora::testing::others_markers(samples, end - 0.1);
  EXPECT_GE(system_markers.size(), 8u);
  velmora::testing::expect_half_second_markers(system_markers, "system");
}

}  // namespace
}  // namespace velmora::audio
