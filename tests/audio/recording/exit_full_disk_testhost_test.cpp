// Quitting velmora-testhost (SIGTERM) while it records on the virtual devices of the test
// services and its recordings folder refuses the checkpoints, then starting it again
// with room and running the recovery, as the recovery page does.
//
// - A recordings folder that refuses writes (its ".checkpoints" put aside and a file in
//   its place; runs everywhere): the audio held in memory goes to the data folder at the
//   quit, and the recovery brings back the whole recording.
// - A full disk (a small tmpfs; where one cannot be mounted the run says so and skips),
//   the data folder's place for checkpoints full too: nothing more is written anywhere,
//   and the recovery says how many seconds are missing, which with what it recovers
//   makes up the whole recording.
#include <gtest/gtest.h>

#include <thread>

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

struct QuitRun {
  fs::path folder;
  double flowing_by = 0.0;  // recorded seconds when the first checkpoint was there (the audio flowed)
  double recorded = 0.0;    // at the quit
};

// Records until the first checkpoint is written, makes the recordings folder refuse
// writes (`refuse`), waits until the user has been told and three more checkpoints'
// worth is held, and quits.
QuitRun record_then_quit_with_the_disk_refusing(velmora::testing::TestHost& host,
                                                const std::function<void(const fs::path& folder)>& refuse) {
  QuitRun run;
  auto events = host.events("main");
  if (!events) throw std::runtime_error("no event stream");
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  auto active = [&] { return call("get_recording_state")["ok"]["active_duration"].get<double>(); };
  EXPECT_EQ(call("start_recording", testing::virtual_devices_recording("Quit on a full disk")).dump(),
            R"({"ok":null})");
  run.folder = call("get_meeting_folder_path")["ok"].get<std::string>();
  EXPECT_TRUE(velmora::testing::eventually(
      [&] { return fs::exists(run.folder / ".checkpoints" / "audio_chunk_000.mp4"); }, velmora::testing::scaled(30s)));
  run.flowing_by = active();
  refuse(run.folder);
  EXPECT_TRUE(testing::next_save_failure(*events, velmora::testing::scaled(20s))) << "the user is told";
  std::this_thread::sleep_for(3s);  // held in memory, for the disk
  run.recorded = active();
  EXPECT_EQ(host.terminate(20s), 0);
  return run;
}

// The recovery of the next start on the data folder `data_dir` (the same recordings
// folder with it); the length of what it recovered (0 without audio.mp4).
Json recover_after_restart(const testing::PulseTestHost& quit, const fs::path& data_dir, const fs::path& folder,
                           double& recovered) {
  auto options = testing::pulse_host_options(quit.dir);
  options.extra_args = {"--data-dir", data_dir.string()};
  velmora::testing::TestHost again(options);
  EXPECT_EQ(again.invoke("main", "has_audio_checkpoints", {{"meetingFolder", folder.string()}}), Json({{"ok", true}}));
  auto answer = again.invoke("main", "recover_audio_from_checkpoints",
                             {{"meetingFolder", folder.string()}, {"sampleRate", 48000}});
  auto seconds = testing::probe_duration(folder / "audio.mp4");
  recovered = seconds.value_or(0.0);
  return answer["ok"];
}

TEST(QuitWithTheDiskRefusing, TheHeldAudioGoesToTheDataFolderAndIsRecovered) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  velmora::testing::TestHost::Options options;
  options.extra_args = {"--checkpoint-seconds", "1"};
  testing::PulseTestHost pulse(options);
  const auto run = record_then_quit_with_the_disk_refusing(pulse.host, [](const fs::path& folder) {
    fs::rename(folder / ".checkpoints", folder / "checkpoints-aside");
    velmora::testing::write_file(folder / ".checkpoints", "a file where the folder was");
  });
  EXPECT_FALSE(fs::is_empty(pulse.host.data_dir() / "recording_checkpoints")) << "the data folder took the held audio";
  // Room again: the meeting folder as it was.
  fs::remove(run.folder / ".checkpoints");
  fs::rename(run.folder / "checkpoints-aside", run.folder / ".checkpoints");

  double recovered = 0.0;
  const Json answer = recover_after_restart(pulse, pulse.host.data_dir(), run.folder, recovered);
  EXPECT_EQ(answer["status"], "success") << answer;
  EXPECT_EQ(answer["unsaved_seconds"], 0.0) << answer;
  EXPECT_EQ(answer["silent_seconds"], 0.0) << answer;
  EXPECT_EQ(answer["message"].get<std::string>().find("Successfully recovered"), 0u) << answer;
  EXPECT_GT(recovered, run.recorded - run.flowing_by + 1.0 - 0.6);  // every second up to the quit
  EXPECT_LT(recovered, run.recorded + 0.5);
}

TEST(QuitWithTheDiskFull, NothingMoreIsWrittenAndTheRecoverySaysWhatIsMissing) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  velmora::testing::TempDir data;
  testing::SmallDisk disk(data / "Music", "504m");  // the recordings folder's volume
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the recordings folder (needs root): " << disk.why();
  testing::SmallDisk kept(data / "recording_checkpoints", "64k");  // the data folder's place, full too
  ASSERT_TRUE(kept.mounted()) << kept.why();
  ASSERT_TRUE(kept.fill(data / "recording_checkpoints" / "filler"));

  velmora::testing::TestHost::Options options;
  options.extra_args = {"--data-dir", data.path().string(), "--checkpoint-seconds", "1"};
  options.available_space = std::nullopt;  // the small disk's own
  testing::PulseTestHost pulse(options);
  const fs::path filler = data / "Music" / "filler";
  const auto run =
      record_then_quit_with_the_disk_refusing(pulse.host, [&](const fs::path&) { ASSERT_TRUE(disk.fill(filler)); });
  fs::remove(filler);  // room again for the recovery's own file

  double recovered = 0.0;
  const Json answer = recover_after_restart(pulse, data.path(), run.folder, recovered);
  EXPECT_EQ(answer["status"], "success") << answer;
  const double unsaved = answer["unsaved_seconds"].get<double>();
  EXPECT_GT(unsaved, 2.0) << answer;
  EXPECT_NE(answer["message"].get<std::string>().find(" of the recording were never saved"), std::string::npos)
      << answer;
  EXPECT_GT(recovered, 0.5);
  // What is in audio.mp4 and what is said to be missing make up the recording.
  EXPECT_GT(recovered + unsaved, run.recorded - run.flowing_by + 1.0 - 0.6);
  EXPECT_LT(recovered + unsaved, run.recorded + 0.5);
}

}  // namespace
}  // namespace velmora::audio
