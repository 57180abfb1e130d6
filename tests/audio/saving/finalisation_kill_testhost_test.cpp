// A stop's finalisation killed (SIGKILL) at each of its steps, held there, then a new
// start of velmora-testhost on the same folders and the recovery as the recording page
// runs it: has_audio_checkpoints, recover_audio_from_checkpoints, api_save_transcript.
// No second that was on disk is lost, and no recovery puts less in place of a whole
// audio.mp4. The recordings are made on the test services' virtual devices, a checkpoint
// a second; the steps are held by an ffmpeg that waits at a gate (the join), by the
// host's hold of its metadata.json writes, or not at all (a stop that ended).
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "audio/pulse_test_support.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/gated_ffmpeg.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "support/eventually.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using velmora::testing::GatedFfmpeg;
using velmora::testing::scaled;
using velmora::testing::TestHost;

enum class Hold {
  Join,      // ffmpeg waits at its gate
  Metadata,  // the host holds its writes of the meeting's metadata.json
  None,      // the stop ends; the host is killed before the meeting is stored
};

// What the killed process left, and what the test makes of it before the next start (a
// kill a moment later in the same step).
enum class Then {
  AsLeft,
  // The checkpoints were being removed: the later half of them gone.
  CheckpointsHalfRemoved,
  // The same after metadata.json said the meeting was finished.
  FinishedAndCheckpointsHalfRemoved,
};

struct KillPoint {
  const char* name;
  Hold hold;
  Then then;
  // After the next start and the recovery.
  bool audio_before_recovery;  // audio.mp4 was in place at the kill
  const char* recovered;       // the start of the recovery's message
  bool aside;                  // the recovery's join was kept aside as audio.recovered.mp4
};

const KillPoint kKillPoints[] = {
    {"the join under way", Hold::Join, Then::AsLeft, false, "Successfully recovered", false},
    {"metadata.json being written", Hold::Metadata, Then::AsLeft, true, "Successfully recovered", false},
    {"the checkpoints being removed before the folder was finished", Hold::Metadata, Then::CheckpointsHalfRemoved, true,
     "The meeting's audio.mp4 plays", true},
    {"the checkpoints being removed after the folder was finished", Hold::Metadata,
     Then::FinishedAndCheckpointsHalfRemoved, true, "The meeting's audio was saved whole", false},
    {"finished, its meeting not stored", Hold::None, Then::AsLeft, true, "The meeting's audio was saved whole", false},
};

// The checkpoint files of `folder`, in order.
std::vector<fs::path> checkpoints_at_kill(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / ".checkpoints", ec)) {
    if (entry.path().extension() == ".mp4") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(FinalisationKilled, AtEachStepTheNextStartKeepsEverySecondOnDisk) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  auto call = [](TestHost& host, std::string_view cmd, const Json& args = Json::object()) {
    return host.invoke("main", cmd, args);
  };
  for (const auto& k : kKillPoints) {
    SCOPED_TRACE(k.name);
    velmora::testing::TempDir dir;
    const fs::path data = dir / "data";
    const GatedFfmpeg ffmpeg(dir / "ffmpeg");
    if (k.hold != Hold::Join) ffmpeg.open();
    fs::path folder;
    double on_disk = 0.0;  // what the checkpoints hold at the kill
    std::optional<double> audio_at_kill;
    {
      testing::PulseTestHost pulse(ffmpeg.host_on(data, {"--checkpoint-seconds", "1"}));
      TestHost& host = pulse.host;
      ASSERT_EQ(call(host, "initialize_fresh_database"), (Json{{"ok", nullptr}}));
      ASSERT_EQ(call(host, "start_recording", testing::virtual_devices_recording("Killed stop")).dump(),
                R"({"ok":null})");
      folder = call(host, "get_meeting_folder_path")["ok"].get<std::string>();
      ASSERT_TRUE(velmora::testing::eventually(
          [&] { return fs::exists(folder / ".checkpoints" / "audio_chunk_003.mp4"); }, scaled(60s)));
      if (k.hold == Hold::Metadata) {
        ASSERT_EQ(call(host, "testhost_hold_writes", {{"path", (folder / "metadata.json").string()}}),
                  (Json{{"ok", nullptr}}));
      }
      auto stopping = std::async(std::launch::async, [&] {
        try {
          return call(host, "stop_recording", Json{{"args", {{"save_path", (dir / "saved.json").string()}}}});
        } catch (const std::exception&) {
          return Json();  // the host was killed
        }
      });
      switch (k.hold) {
        case Hold::Join:
          ASSERT_TRUE(ffmpeg.wait_for_calls(1));
          break;
        case Hold::Metadata:
          ASSERT_TRUE(host.wait_for_output("Transcripts saved and verified", scaled(120s))) << host.output();
          break;
        case Hold::None:
          EXPECT_EQ(stopping.get().dump(), R"({"ok":null})");
          break;
      }
      for (const auto& file : checkpoints_at_kill(folder)) on_disk += testing::probe_duration(file).value_or(0.0);
      audio_at_kill = testing::probe_duration(folder / "audio.mp4");
      EXPECT_EQ(host.terminate(20s, SIGKILL), -1);
      for (pid_t pid : ffmpeg.waiting()) ::kill(pid, SIGKILL);
    }
    ASSERT_EQ(audio_at_kill.has_value(), k.audio_before_recovery) << "audio.mp4 at the kill";
    if (k.hold != Hold::None) {
      EXPECT_GT(on_disk, 3.0) << "the checkpoints held the recording";
    }

    const auto checkpoints = checkpoints_at_kill(folder);
    if (k.then != Then::AsLeft) {
      ASSERT_GE(checkpoints.size(), 4u);
      for (std::size_t i = checkpoints.size() / 2; i < checkpoints.size(); ++i) fs::remove(checkpoints[i]);
    }
    if (k.then == Then::FinishedAndCheckpointsHalfRemoved) {
      auto metadata = core::parse_json(velmora::testing::read_file(folder / "metadata.json"));
      ASSERT_TRUE(metadata);
      (*metadata)["status"] = "completed";
      velmora::testing::write_file(folder / "metadata.json", core::dump_json(*metadata));
    }

    // The next start, and the recording page's recovery.
    ffmpeg.open();
    testing::PulseTestHost again(ffmpeg.host_on(data));
    TestHost& host = again.host;
    if (k.then == Then::FinishedAndCheckpointsHalfRemoved || k.hold == Hold::None) {
      EXPECT_FALSE(fs::exists(folder / ".checkpoints")) << "the start finished what the finalisation began";
    }
    const Json where = {{"meetingFolder", folder.string()}};
    EXPECT_EQ(call(host, "has_audio_checkpoints", where), (Json{{"ok", true}}));
    const Json recovered =
        call(host, "recover_audio_from_checkpoints", {{"meetingFolder", folder.string()}, {"sampleRate", 48000}})["ok"];
    EXPECT_EQ(recovered["status"], "success") << recovered;
    EXPECT_EQ(recovered["audio_file_path"], (folder / "audio.mp4").string()) << recovered;
    EXPECT_EQ(recovered["message"].get<std::string>().find(k.recovered), 0u) << recovered;
    EXPECT_EQ(fs::exists(folder / "audio.recovered.mp4"), k.aside);
    const auto length = testing::probe_duration(folder / "audio.mp4");
    ASSERT_TRUE(length);
    // Every second that was on disk, and never less than the whole file there was.
    if (audio_at_kill) {
      EXPECT_NEAR(*length, *audio_at_kill, 0.01);
    }
    if (k.hold != Hold::None) {
      EXPECT_NEAR(*length, on_disk, 0.05);
    }
    EXPECT_TRUE(testing::temporaries_in(folder).empty());

    // Stored with its folder, as the page stores it.
    const Json saved =
        call(host, "api_save_transcript",
             {{"meetingTitle", "Killed stop"}, {"transcripts", Json::array()}, {"folderPath", folder.string()}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(call(host, "cleanup_checkpoints", where), (Json{{"ok", nullptr}}));
    EXPECT_EQ(call(host, "has_audio_checkpoints", where), (Json{{"ok", false}}));
    EXPECT_EQ(testing::probe_duration(folder / "audio.mp4"), length);
    EXPECT_EQ(host.terminate(scaled(20s)), 0);
  }
}

}  // namespace
}  // namespace velmora::audio
