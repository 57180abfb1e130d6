// Quitting velmora-testhost (SIGTERM, SIGINT) while it records on the virtual devices of
// the test services: the recording stays unfinalised, and the next run's recovery brings
// back its audio up to the quit, the part not yet in a 30-second checkpoint included.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "audio/pulse_test_support.h"
#include "audio/saving/saver_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

TEST(RecordingExitOnTheBridge, QuitDuringARecordingKeepsTheAudioUpToTheQuit) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    testing::PulseTestHost pulse;
    auto& host = pulse.host;
    ASSERT_EQ(host.invoke("main", "start_recording",
                          testing::virtual_devices_recording("Quit test"))
                  .dump(),
              R"({"ok":null})");
    const auto folder_text = host.invoke("main", "get_meeting_folder_path")["ok"];
    ASSERT_TRUE(folder_text.is_string());
    const fs::path folder = folder_text.get<std::string>();
    auto recorded_so_far = [&] {
      return host.invoke("main", "get_recording_state")["ok"]["active_duration"].get<double>();
    };
    // The virtual devices deliver their first audio a second or two after the start on a
    // loaded machine; from then on every moment up to the quit must come back.
    std::this_thread::sleep_for(3s);
    const double flowing_from = recorded_so_far();
    std::this_thread::sleep_for(4s);
    const double recorded = recorded_so_far();

    ASSERT_EQ(host.terminate(20s, signal), 0);
    // Left for the recovery: not finalised, its audio in checkpoints only.
    auto metadata = core::parse_json(velmora::testing::read_file(folder / "metadata.json"));
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ((*metadata)["status"], "recording");
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
    EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));

    // The next run of the program joins them.
    auto options = testing::pulse_host_options(pulse.dir);
    options.extra_args = {"--data-dir", host.data_dir().string()};
    velmora::testing::TestHost again(options);
    auto recovered = again.invoke("main", "recover_audio_from_checkpoints",
                                  {{"meetingFolder", folder.string()}, {"sampleRate", 48000}});
    EXPECT_EQ(recovered["ok"]["status"], "success") << recovered;
    auto seconds = testing::probe_duration(folder / "audio.mp4");
    ASSERT_TRUE(seconds.has_value());
    EXPECT_GT(*seconds, recorded - flowing_from - 0.6);
    EXPECT_LT(*seconds, recorded + 0.5);
  }
}

}  // namespace
}  // namespace velmora::audio
