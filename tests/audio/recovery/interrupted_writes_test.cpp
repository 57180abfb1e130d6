// What the start finishes of writes that a killed process left half done: a meeting's
// file whose whole temporary never got its name, and the checkpoints that a finished
// recording's finalisation was removing. Nothing is taken that holds more than what
// would replace it, nor anything a running write holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/recovery/interrupted_writes.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "core/file_io.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::read_file;
using velmora::testing::write_file;

struct Temporary {
  std::string name;
  std::string content;
  std::chrono::seconds age{0};  // how long before the newest it was written
  bool held = false;            // a write of a running copy holds it
};

struct CompletionCase {
  const char* name;
  std::vector<Temporary> temporaries;
  std::optional<std::string> already;   // the file is there already
  std::optional<std::string> expected;  // what "metadata.json" holds afterwards; none: nothing
};

const std::string kWhole = R"({"meeting_id": "meeting-1", "status": "completed"})";
const std::string kOlder = R"({"meeting_id": "meeting-1", "status": "recording"})";

const CompletionCase kCompletionCases[] = {
    {"the fixed name, whole", {{".metadata.json.tmp", kWhole}}, std::nullopt, kWhole},
    {"a name with a random part, whole", {{".metadata.json.Ab3dE9.tmp", kWhole}}, std::nullopt, kWhole},
    {"cut short", {{".metadata.json.tmp", kWhole.substr(0, kWhole.size() - 1)}}, std::nullopt, std::nullopt},
    {"empty", {{".metadata.json.tmp", ""}}, std::nullopt, std::nullopt},
    {"not an object", {{".metadata.json.tmp", "[1, 2]"}}, std::nullopt, std::nullopt},
    {"the newest whole one of several",
     {{".metadata.json.aaaaaa.tmp", kOlder, 20s},
      {".metadata.json.bbbbbb.tmp", kWhole, 10s},
      {".metadata.json.cccccc.tmp", "{\"cut\": ", 0s}},
     std::nullopt,
     kWhole},
    {"the file is there already", {{".metadata.json.tmp", kWhole}}, kOlder, kOlder},
    {"a write's own name, whole", {{core::temporary_name_for("metadata.json"), kWhole}}, std::nullopt, kWhole},
    {"held by a write under way",
     {{core::temporary_name_for("metadata.json"), kWhole, 0s, true}},
     std::nullopt,
     std::nullopt},
};

TEST(InterruptedWrites, AMeetingFileGetsItsWholeTemporaryAndNothingElse) {
  for (const auto& c : kCompletionCases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    const fs::path meeting = dir / "Recordings" / "Import_2025-03-07_14-05";
    write_file(meeting / "audio.wav", "audio");
    const auto now = fs::file_time_type::clock::now();
    std::vector<int> holds;
    for (const auto& t : c.temporaries) {
      write_file(meeting / t.name, t.content);
      fs::last_write_time(meeting / t.name, now - t.age);
      if (t.held) {
        holds.push_back(::open((meeting / t.name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holds.back(), LOCK_EX), 0);
      }
    }
    if (c.already) write_file(meeting / "metadata.json", *c.already);

    (void)finish_interrupted_writes(dir / "Recordings", {});
    if (c.expected) {
      EXPECT_EQ(read_file(meeting / "metadata.json"), *c.expected);
    } else {
      EXPECT_FALSE(fs::exists(meeting / "metadata.json"));
    }
    // What is left goes with the sweep, but for the one a write holds.
    (void)sweep_stale_temporaries(dir / "Recordings", {});
    for (const auto& t : c.temporaries) EXPECT_EQ(fs::exists(meeting / t.name), t.held) << t.name;
    for (int fd : holds) ::close(fd);
  }
}

TEST(InterruptedWrites, TheTranscriptFileToo) {
  velmora::testing::TempDir dir;
  const fs::path meeting = dir / "Recordings" / "Import_2025-03-07_14-05";
  const std::string transcript = R"({"segments": [], "version": "1.0"})";
  write_file(meeting / ".transcripts.json.tmp", transcript);
  EXPECT_EQ(finish_interrupted_writes(dir / "Recordings", {}), 1u);
  EXPECT_EQ(read_file(meeting / "transcripts.json"), transcript);
  EXPECT_FALSE(fs::exists(meeting / ".transcripts.json.tmp"));
}

// A finished recording (metadata.json says so) whose finalisation was removing its
// checkpoints when the process ended; a recovered one (metadata.json still says
// "recording") whose meeting was stored before the process ended, its checkpoints not
// yet removed.
TEST(InterruptedWrites, AFinishedRecordingLosesOnlyTheCheckpointsItsAudioHolds) {
  struct Case {
    const char* name;
    const char* status;
    std::size_t joined;  // of the three checkpoints, how many audio.mp4 holds (0: no audio.mp4)
    bool removed;
    bool stored = false;   // a stored meeting has the folder
    bool damaged = false;  // the middle checkpoint cut short after the join
  };
  const Case cases[] = {
      {"finished, all of them in audio.mp4", "completed", 3, true},
      {"finished, audio.mp4 shorter than they", "completed", 2, false},
      {"still recording", "recording", 3, false},
      {"finished, without audio.mp4", "completed", 0, false},
      {"recovered and stored", "recording", 3, true, true},
      {"recovered and stored, audio.mp4 shorter than they", "recording", 2, false, true},
      {"recovered and stored, a checkpoint damaged (the recovery keeps it)", "recording", 3, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    const fs::path recordings = dir / "Recordings";
    const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
    const fs::path kept_root = fallback_checkpoints_root(dir / "data");
    testing::write_recorded_checkpoints(meeting, {24'000, 24'000, 24'000});
    std::optional<double> joined;
    if (c.joined > 0) {
      IncrementalSaverOptions options;
      options.finder = testing::real_ffmpeg_finder();
      IncrementalAudioSaver joining(meeting, options);
      joining.checkpoint_count = static_cast<std::uint32_t>(c.joined);
      ASSERT_TRUE(joining.merge_checkpoints(meeting / kMeetingAudioFileName));
      joined = testing::probe_duration(meeting / kMeetingAudioFileName);
      ASSERT_TRUE(joined);
    }
    write_file(meeting / "metadata.json", std::string(R"({"status": ")") + c.status + "\"}");
    if (c.damaged) {
      const auto middle = meeting / kCheckpointsDirName / "audio_chunk_001.mp4";
      fs::resize_file(middle, fs::file_size(middle) / 2);
    }
    // The progress the saver kept in the data folder while it was behind.
    RecoveryRecord record;
    record.progress = RecordingProgress{72'000, 72'000, 3};
    ASSERT_TRUE(write_fallback_record(kept_root, meeting, record));

    const StoredMeetingCheck stored = [&](const fs::path& folder) { return c.stored && folder == meeting; };
    EXPECT_EQ(finish_interrupted_writes(recordings, kept_root, stored), c.removed ? 1u : 0u);
    EXPECT_EQ(fs::exists(meeting / kCheckpointsDirName / "audio_chunk_002.mp4"), !c.removed);
    EXPECT_EQ(fallback_folders_of(kept_root, meeting).empty(), c.removed);
    EXPECT_EQ(testing::probe_duration(meeting / kMeetingAudioFileName), joined) << "audio.mp4 as it was";
  }
}

}  // namespace
}  // namespace velmora::audio
