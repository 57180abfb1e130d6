// Recording through velmora-testhost onto a recordings folder whose disk fills up: a
// small tmpfs (just over the 500 MiB the start asks for) under the host's data folder,
// filled by a file of the test's own while a post-call recording runs on the virtual
// devices of the test services, with a checkpoint every second. Mounting needs root;
// without it the test says so and skips (the saver's own tests cover the rest).
//
// - Space back before the stop: the user is told that saving failed and that it
//   resumed, and audio.mp4 holds the whole recording.
// - Space never back: the stop says what it could not save: the first checkpoint is kept
//   for the recovery in the meeting folder, and the audio held for the disk in the data
//   folder.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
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
using testing::next_save_failure;
using testing::SmallDisk;

TEST(FullDiskOnTheBridge, TheRecordingHoldsItsAudioUntilSpaceReturnsAndTheStopSaysWhatItCouldNotSave) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  velmora::testing::TempDir data;
  const fs::path disk_folder = data.path() / "Music";  // the recordings folder's volume
  SmallDisk disk(disk_folder, "504m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the recordings folder (needs root): " << disk.why();
  const fs::path filler = disk_folder / "filler";

  velmora::testing::TestHost::Options options;
  options.extra_args = {"--data-dir", data.path().string(), "--checkpoint-seconds", "1"};
  options.available_space = std::nullopt;  // the small disk's own
  testing::PulseTestHost pulse(options);
  auto& host = pulse.host;
  auto events = host.events("main");
  ASSERT_TRUE(events);
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  auto active = [&] { return call("get_recording_state")["ok"]["active_duration"].get<double>(); };
  const auto stop_args = Json{{"args", {{"save_path", (data.path() / "saved.json").string()}}}};

  struct Run {
    const char* name;
    bool space_back;
  };
  for (const Run run : {Run{"space back before the stop", true}, Run{"space never back", false}}) {
    SCOPED_TRACE(run.name);
    ASSERT_EQ(call("start_recording", testing::virtual_devices_recording(run.name)).dump(), R"({"ok":null})");
    const fs::path folder = call("get_meeting_folder_path")["ok"].get<std::string>();
    const fs::path first = folder / ".checkpoints" / "audio_chunk_000.mp4";
    ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(first); }, velmora::testing::scaled(30s)));

    ASSERT_TRUE(disk.fill(filler));
    auto failure = next_save_failure(*events, velmora::testing::scaled(20s));
    ASSERT_TRUE(failure) << "the user is told that saving failed";
    EXPECT_EQ(failure->data["userMessage"],
              "Recording audio could not be saved to disk. Check that you have enough free disk space.");
    EXPECT_NE(failure->data["description"].get<std::string>().find((folder.parent_path()).string()), std::string::npos);
    std::this_thread::sleep_for(3s);  // three checkpoints' worth waits for the disk
    EXPECT_EQ(call("is_recording"), Json({{"ok", true}}));  // and the recording goes on

    if (run.space_back) {
      fs::remove(filler);
      ASSERT_TRUE(events->next_named("recording-save-resumed", velmora::testing::scaled(20s)))
          << "the user is told that saving resumed";
      std::this_thread::sleep_for(1s);
    }
    const double recorded = active();
    ASSERT_EQ(call("stop_recording", stop_args).dump(), R"({"ok":null})");
    auto seen = events->until("recording-stopped", velmora::testing::scaled(120s));
    ASSERT_FALSE(seen.empty());
    std::string last_progress;
    for (const auto& e : seen) {
      if (e.name == "recording-shutdown-progress") last_progress = e.data["message"].get<std::string>();
    }
    const Json stopped = seen.back().data;
    const auto metadata = core::parse_json(velmora::testing::read_file(folder / "metadata.json"));
    ASSERT_TRUE(metadata.has_value());

    if (run.space_back) {
      EXPECT_EQ(last_progress, "Recording stopped successfully");
      EXPECT_FALSE(stopped.contains("save_failure")) << stopped;
      auto length = testing::probe_duration(folder / "audio.mp4");
      ASSERT_TRUE(length.has_value());
      EXPECT_NEAR(*length, recorded, 3.0);  // the held seconds are in it
      EXPECT_GT(*length, 4.0);
      EXPECT_EQ((*metadata)["status"], "completed");
      EXPECT_NEAR((*metadata)["duration_seconds"].get<double>(), *length, 0.05);
      continue;
    }
    EXPECT_EQ(last_progress, "Recording stopped, but its audio could not be saved");
    ASSERT_TRUE(stopped.contains("save_failure")) << stopped;
    const Json& said = stopped["save_failure"];
    EXPECT_NE(said["error"].get<std::string>().find("No space left on device"), std::string::npos) << said;
    ASSERT_GE(said["kept_checkpoints"].size(), 1u) << said;
    EXPECT_EQ(said["kept_checkpoints"][0]["file"], "audio_chunk_000.mp4");
    // What the disk refused went where the exit puts it: the data folder, which has room.
    ASSERT_TRUE(said["kept_elsewhere"].is_object()) << said;
    EXPECT_GT(said["kept_elsewhere"]["seconds"].get<double>(), 2.0) << said;
    EXPECT_EQ(fs::path(said["kept_elsewhere"]["folder"].get<std::string>()).parent_path(),
              data.path() / "recording_checkpoints")
        << said;
    EXPECT_LT(said["unwritten_seconds"].get<double>(), 0.1) << said;
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
    EXPECT_EQ((*metadata)["status"], "recording");
  }
  fs::remove(filler);
  EXPECT_EQ(host.terminate(), 0);
}

}  // namespace
}  // namespace velmora::audio
