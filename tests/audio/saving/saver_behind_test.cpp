// A recording whose saver task falls behind: a disk that holds the task in a checkpoint's
// write while the windows that come meanwhile wait in its queue. The real saver task,
// encoder and recovery, with a stand-in for the file writer that hangs on the second
// checkpoint.
//
// - Killed while the task is held, the recording leaves a record of what waited: the
//   recovery tells of every second that never reached a file.
// - Once the disk lets the task go, the recording is finalised whole, and the record it
//   kept meanwhile goes with the checkpoints.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/ffmpeg/mp4_writer.h"
#include "audio/ffmpeg/probe.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "core/executable.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBehindChildFolderVariable = "VELMORA_SAVER_BEHIND_CHILD_FOLDER";
constexpr std::size_t kBehindWindow = 2'400;                   // 50 ms, as the pipeline sends them
constexpr std::size_t kBehindCheckpoint = 40 * kBehindWindow;  // 2 s
constexpr std::size_t kBehindWindows = 150;                    // 7.5 s
constexpr std::size_t kBehindPlayed = kBehindWindows * kBehindWindow;

// The second checkpoint's write waits until `let_go` (or the saver's stop); the others
// are written at once.
struct HeldDisk {
  std::mutex mutex;
  std::condition_variable_any cv;
  int files = 0;
  bool let_go = false;

  CheckpointFileWriter writer() {
    return [this](const ffmpeg::AacStreamFormat& format, const ffmpeg::AacPackets& packets, ffmpeg::StreamPart part,
                  const fs::path& path, std::stop_token stop) -> std::expected<void, std::string> {
      {
        std::unique_lock lock(mutex);
        if (++files == 2) {
          cv.wait(lock, stop, [&] { return let_go; });
          if (!let_go) return std::unexpected(std::string("Checkpoint encoding cancelled"));
        }
      }
      return ffmpeg::write_aac_mp4(format, packets, part, path, stop);
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      let_go = true;
    }
    cv.notify_all();
  }
};

IncrementalSaverOptions behind_options(const fs::path& data_root, HeldDisk& disk) {
  IncrementalSaverOptions options;
  options.samples_per_checkpoint = kBehindCheckpoint;
  options.finder = testing::real_ffmpeg_finder();
  options.fallback_root = data_root;
  options.behind_record_interval = 200ms;
  options.write_file = disk.writer();
  return options;
}

// The progress the data folder's record for `folder` keeps; none while there is none.
std::optional<RecordingProgress> kept_progress(const fs::path& data_root, const fs::path& folder) {
  for (const auto& kept : fallback_folders_of(data_root, folder)) {
    if (auto record = read_recovery_record(kept); record && record->progress) return record->progress;
  }
  return std::nullopt;
}

// Run as a child by the test below, and killed there: records into the folder that the
// variable names, and says so once the data folder's record holds everything played and
// the first checkpoint.
TEST(SaverBehindChildPhase, RecordsUntilKilled) {
  const char* base = std::getenv(kBehindChildFolderVariable);
  if (!base) GTEST_SKIP() << "run by SaverBehind.AKillWhileTheDiskHoldsTheSaverLeavesARecordOfWhatWaited";
  HeldDisk disk;
  const fs::path data_root = fallback_checkpoints_root(fs::path(base) / "data");
  RecordingSaver saver(core::system_clock(), behind_options(data_root, disk));
  ASSERT_TRUE(saver.init_meeting_folder(fs::path(base) / "Recordings", "Held", true));
  const fs::path folder = *saver.meeting_folder.get();
  auto sender = saver.take_chunk_sender();
  ASSERT_NO_FATAL_FAILURE(testing::play_tone_into(saver, sender, kBehindWindows, kBehindWindow));
  ASSERT_TRUE(velmora::testing::eventually(
      [&] {
        auto progress = kept_progress(data_root, folder);
        return progress && progress->captured_samples == kBehindPlayed && progress->checkpoint_count == 1;
      },
      velmora::testing::scaled(60s), 10ms));
  std::printf("PROGRESS KEPT\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(velmora::testing::scaled(300s));  // until the kill
}

TEST(SaverBehind, AKillWhileTheDiskHoldsTheSaverLeavesARecordOfWhatWaited) {
  velmora::testing::TempDir dir;
  velmora::testing::ChildOptions options;
  options.env[kBehindChildFolderVariable] = dir.path().string();
  velmora::testing::ChildProcess child(
      {core::executable_path().string(), "--gtest_filter=SaverBehindChildPhase.RecordsUntilKilled"}, options);
  ASSERT_TRUE(child.started()) << child.start_error();
  ASSERT_TRUE(child.wait_for_stdout("PROGRESS KEPT", velmora::testing::scaled(120s))) << child.out() << child.err();
  child.send_signal(SIGKILL);
  EXPECT_EQ(child.wait(velmora::testing::scaled(30s)).signal, SIGKILL);

  const fs::path data_root = fallback_checkpoints_root(dir / "data");
  std::vector<fs::path> folders(fs::directory_iterator(dir / "Recordings"), fs::directory_iterator());
  ASSERT_EQ(folders.size(), 1u);
  // The task's own record knows at most of what it took in (the first checkpoint and the
  // second, held): 4 s. The data folder's says 7.5 s came, 2 s of it in a file.
  auto own = read_recovery_record(folders[0] / kCheckpointsDirName);
  ASSERT_TRUE(own && own->progress);
  EXPECT_LE(own->progress->captured_samples, 2 * kBehindCheckpoint);
  auto kept = kept_progress(data_root, folders[0]);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (RecordingProgress{kBehindPlayed, kBehindCheckpoint, 1}));

  auto recovered = recover_audio_from_checkpoints(folders[0], 48'000, testing::real_ffmpeg_finder(), data_root);
  ASSERT_TRUE(recovered) << recovered.error();
  // 7.5 s played, less the first checkpoint as it decodes.
  EXPECT_EQ(recovered->message, "Recovered 1 audio chunks; 5.6 s of the recording were never saved");
}

TEST(SaverBehind, OnceTheDiskLetsGoTheRecordingIsWholeAndTheKeptRecordGoes) {
  velmora::testing::TempDir dir;
  HeldDisk disk;
  const fs::path data_root = fallback_checkpoints_root(dir / "data");
  RecordingSaver saver(core::system_clock(), behind_options(data_root, disk));
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Held", true));
  const fs::path folder = *saver.meeting_folder.get();
  {
    auto sender = saver.take_chunk_sender();
    ASSERT_NO_FATAL_FAILURE(testing::play_tone_into(saver, sender, kBehindWindows, kBehindWindow));
    ASSERT_TRUE(velmora::testing::eventually([&] { return kept_progress(data_root, folder).has_value(); },
                                             velmora::testing::scaled(60s), 10ms));
    disk.release();
  }  // the pipeline's end
  ASSERT_TRUE(saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + velmora::testing::scaled(60s)));
  saver.recording_flag->set(false);
  auto shared = saver.checkpoint_saver.get();
  {
    std::lock_guard lock(shared->mutex);
    auto finalized = shared->saver.finalize({});
    ASSERT_TRUE(finalized) << finalized.error();
    shared->saver.remove_checkpoints();
  }
  EXPECT_TRUE(fallback_folders_of(data_root, folder).empty());
  auto length = ffmpeg::read_media_length(folder / kMeetingAudioFileName);
  ASSERT_TRUE(length) << length.error();
  EXPECT_DOUBLE_EQ(length->seconds, kBehindPlayed / 48'000.0) << "every sample played";
}

// Only a record goes: a folder that keeps a checkpoint of the meeting's stays, and so do
// the other meetings' records.
TEST(SaverBehind, TheFinalisationsCleanUpRemovesRecordsOnly) {
  velmora::testing::TempDir dir;
  const fs::path root = fallback_checkpoints_root(dir / "data");
  const fs::path recorded = dir / "Recordings" / "Recorded";
  const fs::path with_audio = dir / "Recordings" / "With audio";
  const fs::path other = dir / "Recordings" / "Other";
  RecoveryRecord record;
  record.progress = RecordingProgress{kBehindCheckpoint, 0, 0};
  for (const auto& meeting : {recorded, with_audio, other}) ASSERT_TRUE(write_fallback_record(root, meeting, record));
  velmora::testing::write_file(fallback_folders_of(root, with_audio).at(0) / checkpoint_file_name(0), "audio");

  EXPECT_EQ(remove_record_only_fallback_folders(root, recorded), 1u);
  EXPECT_EQ(remove_record_only_fallback_folders(root, with_audio), 0u);
  EXPECT_TRUE(fallback_folders_of(root, recorded).empty());
  EXPECT_EQ(fallback_folders_of(root, with_audio).size(), 1u);
  EXPECT_EQ(fallback_folders_of(root, other).size(), 1u);
}

}  // namespace
}  // namespace velmora::audio
