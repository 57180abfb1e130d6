// A recording whose recordings folder lies on a small disk that fills up (a tmpfs; where
// one cannot be mounted the run says so and skips), the data folder with room, ended by a
// Stop beside one ended by a quit (SIGTERM): both keep the audio held for the disk in the
// data folder, and after a new start with room the recovery brings back every second.
// The recording is of marked tones on a PulseAudio server of the test's own (a 1 kHz
// voice with a 1.5 kHz marker every half second into the microphone, a 500 Hz tone with
// 2 kHz markers into the speakers), so the decoded audio.mp4 shows where anything is
// missing or out of place.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "audio/marked_tone.h"
#include "audio/pulse_test_support.h"
#include "audio/recording/full_disk_support.h"
#include "audio/saving/saver_test_support.h"
#include "support/eventually.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using velmora::testing::scaled;

TEST(FullDiskStopAndQuit, BothKeepTheHeldAudioAndTheRecoveryGetsEverySecond) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "a quit" : "a stop");
    velmora::testing::TempDir data;
    testing::SmallDisk disk(data / "Music", "504m");  // the recordings folder's volume
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the recordings folder (needs root): " << disk.why();
    const fs::path filler = data / "Music" / "filler";
    testing::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
    testing::PulseClientEnv client_env(pulse.dir());
    testing::MarkedTonePlayers tones(pulse, 90);
    ASSERT_TRUE(tones.started());
    testing::MonitorKeeper feed_keeper(pulse.dir().path(), "mic_feed", pulse.env());
    testing::MonitorKeeper speakers_keeper(pulse.dir().path(), "virtual_speakers", pulse.env());
    ASSERT_TRUE(feed_keeper.started() && speakers_keeper.started());
    ASSERT_TRUE(feed_keeper.wait_until_live(scaled(20s)));
    ASSERT_TRUE(speakers_keeper.wait_until_live(scaled(20s)));

    velmora::testing::TestHost::Options options;
    options.env = pulse.env();
    options.extra_args = {"--data-dir", data.path().string(), "--checkpoint-seconds", "1"};
    options.available_space = std::nullopt;  // the small disk's own
    fs::path folder;
    double captured = 0.0;
    {
      velmora::testing::TestHost host(options);
      auto events = host.events("main");
      ASSERT_TRUE(events);
      auto call = [&](std::string_view cmd, const Json& args = Json::object()) {
        return host.invoke("main", cmd, args);
      };
      ASSERT_EQ(call("start_recording", testing::virtual_devices_recording("Full disk")), Json({{"ok", nullptr}}));
      folder = call("get_meeting_folder_path")["ok"].get<std::string>();
      ASSERT_TRUE(velmora::testing::eventually(
          [&] { return fs::exists(folder / ".checkpoints" / "audio_chunk_001.mp4"); }, scaled(30s)));
      ASSERT_TRUE(disk.fill(filler));
      ASSERT_TRUE(testing::next_save_failure(*events, scaled(20s))) << "the user is told";
      std::this_thread::sleep_for(4s);  // held in memory, for the disk
      if (quit) {
        EXPECT_EQ(host.terminate(scaled(20s)), 0);
      } else {
        ASSERT_EQ(call("stop_recording", {{"args", {{"save_path", (data / "saved.json").string()}}}}),
                  Json({{"ok", nullptr}}));
        const auto seen = events->until("recording-stopped", scaled(120s));
        ASSERT_FALSE(seen.empty());
        const Json said = seen.back().data["save_failure"];
        ASSERT_TRUE(said.is_object()) << seen.back().data;
        // Said where and how much: the data folder holds what the disk refused.
        ASSERT_TRUE(said["kept_elsewhere"].is_object()) << said;
        EXPECT_EQ(fs::path(said["kept_elsewhere"]["folder"].get<std::string>()).parent_path(),
                  data / "recording_checkpoints");
        EXPECT_GT(said["kept_elsewhere"]["seconds"].get<double>(), 3.0) << said;
        EXPECT_LT(said["unwritten_seconds"].get<double>(), 0.1) << said;
        EXPECT_EQ(host.terminate(scaled(20s)), 0);
      }
      // A stop ends the capture and says what it delivered; a quit leaves it running.
      if (!quit) {
        captured = testing::virtual_microphone_seconds(host.output());
        ASSERT_GT(captured, 5.0) << host.output();
      }
    }
    EXPECT_FALSE(fs::is_empty(data / "recording_checkpoints")) << "the data folder took the held audio";

    // Room again, and a new start: the recovery as the recording page runs it.
    fs::remove(filler);
    velmora::testing::TestHost again(options);
    EXPECT_EQ(again.invoke("main", "has_audio_checkpoints", {{"meetingFolder", folder.string()}}),
              Json({{"ok", true}}));
    const Json recovered = again.invoke("main", "recover_audio_from_checkpoints",
                                        {{"meetingFolder", folder.string()}, {"sampleRate", 48000}})["ok"];
    EXPECT_EQ(recovered["status"], "success") << recovered;
    EXPECT_EQ(recovered["message"].get<std::string>().find("Successfully recovered"), 0u) << recovered;
    EXPECT_EQ(recovered["unsaved_seconds"], 0.0) << recovered;
    EXPECT_EQ(recovered["silent_seconds"], 0.0) << recovered;

    const auto audio_file = folder / "audio.mp4";
    auto length = testing::probe_duration(audio_file);
    ASSERT_TRUE(length);
    if (quit) {
      EXPECT_GT(*length, 5.5) << "the seconds held for the disk are in it";
    } else {
      // Everything the microphone delivered (the system audio may have begun a little
      // before it).
      EXPECT_GT(*length, captured - 0.1) << "audio.mp4 against the microphone's captured audio";
      EXPECT_LT(*length, captured + 1.0) << "audio.mp4 against the microphone's captured audio";
    }
    const auto samples = testing::decode_mono_48k(audio_file);
    const double end = static_cast<double>(samples.size()) / 48'000.0;
    ASSERT_GT(end, 5.0);
    // Both tones' markers from the start to the end, none missing or moved.
    const auto voice = velmora::testing::voice_markers(samples, end - 0.1);
    velmora::testing::expect_half_second_markers(voice, "microphone");
    ASSERT_FALSE(voice.empty());
    EXPECT_LT(voice.front(), 0.6);
    EXPECT_GT(voice.back(), end - 0.7);
    const auto others = velmora::testing::others_markers(samples, end - 0.1);
    velmora::testing::expect_half_second_markers(others, "system");
    EXPECT_EQ(again.terminate(scaled(20s)), 0);
  }
}

}  // namespace
}  // namespace velmora::audio
