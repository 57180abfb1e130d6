// The program's exit during a recording whose disk stalls: the real saver task, encoder,
// sweep and recovery, with a stand-in for the file writer that writes the exit's
// checkpoint whole into its private temporary folder and then hangs before naming it (a
// disk that takes seconds a rename). The exit gives up and says how much had not reached
// the disk; the record says the same; the next start takes the complete checkpoint in,
// and the recovery brings back every second.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "audio/ffmpeg/mp4_writer.h"
#include "audio/ffmpeg/probe.h"
#include "audio/recording/recording_exit.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "core/private_folder.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kStallWindow = 2'400;                  // 50 ms, as the pipeline sends them
constexpr std::size_t kStallCheckpoint = 40 * kStallWindow;  // 2 s
constexpr std::size_t kStallWindows = 150;                   // 7.5 s: three checkpoints and 1.5 s held
constexpr std::size_t kStallPlayed = kStallWindows * kStallWindow;

// Where the stand-in writer stops: `hang`, called with `mutex` held, says so and holds
// the write until the saver is stopped.
struct Stall {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool stalled = false;
  int files = 0;  // the writes asked for so far

  std::expected<void, std::string> hang(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
    stalled = true;
    cv.notify_all();
    cv.wait(lock, stop, [] { return false; });
    return std::unexpected(std::string("Checkpoint encoding cancelled"));
  }
};

IncrementalSaverOptions stall_options(const fs::path& data_root) {
  IncrementalSaverOptions options;
  options.samples_per_checkpoint = kStallCheckpoint;
  options.finder = testing::real_ffmpeg_finder();
  options.fallback_root = data_root;
  return options;
}

TEST(ExitWithAStalledDisk, TheGiveUpSaysWhatWasNotWrittenAndTheFinishedCheckpointIsKept) {
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path data_root = fallback_checkpoints_root(dir / "data");
  Stall stall;
  auto options = stall_options(data_root);
  // The first three files are written; the fourth (the exit's) is written whole into a
  // private folder of the writer's, as the real writer does, and then never named.
  options.write_file = [&](const ffmpeg::AacStreamFormat& format, const ffmpeg::AacPackets& packets,
                           ffmpeg::StreamPart part, const fs::path& path,
                           std::stop_token stop) -> std::expected<void, std::string> {
    {
      std::lock_guard lock(stall.mutex);
      if (++stall.files <= 3) return ffmpeg::write_aac_mp4(format, packets, part, path, stop);
    }
    const auto temporary =
        path.parent_path() / ("." + path.filename().string() + "." + core::random_name_part() + ".tmp");
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms::owner_all);
    if (auto written = ffmpeg::write_aac_mp4(format, packets, part, temporary / path.filename()); !written) {
      return written;
    }
    std::unique_lock lock(stall.mutex);
    return stall.hang(lock, stop);
  };

  fs::path folder;
  {
    RecordingSaver saver(core::system_clock(), options);
    ASSERT_TRUE(saver.init_meeting_folder(recordings, "Stalled", true));
    folder = *saver.meeting_folder.get();
    auto sender = saver.take_chunk_sender();
    ASSERT_NO_FATAL_FAILURE(testing::play_tone_into(saver, sender, kStallWindows, kStallWindow));
    const auto exit = saver.checkpoint_for_exit(std::chrono::steady_clock::now() + velmora::testing::scaled(3s));
    {
      std::lock_guard lock(stall.mutex);
      ASSERT_TRUE(stall.stalled) << "the exit's checkpoint reached the writer";
    }
    EXPECT_FALSE(exit.finished);
    EXPECT_DOUBLE_EQ(exit.unwritten_seconds, 1.5) << "what had not reached a file";
    EXPECT_EQ(exit_loss_text(exit),
              "2 seconds of the recording had not been written to disk when Velmora quit and may be lost. The rest "
              "of the meeting can be recovered from the recording page.");
    // The record on disk says as much: all 7.5 s taken in, 6 s in three files.
    auto record = read_recovery_record(folder / kCheckpointsDirName);
    ASSERT_TRUE(record && record->progress);
    EXPECT_EQ(*record->progress, (RecordingProgress{kStallPlayed, 3 * kStallCheckpoint, 3}));
    sender.close();
  }  // the process ends: the writer never names its file

  // The next start: the complete checkpoint is named and its folder goes.
  EXPECT_EQ(sweep_stale_temporaries(recordings, data_root), 1u);
  EXPECT_TRUE(testing::temporaries_in(folder / kCheckpointsDirName).empty());
  EXPECT_TRUE(fs::is_regular_file(folder / kCheckpointsDirName / checkpoint_file_name(3)));
  auto recovered = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder(), data_root);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->message, "Successfully recovered 4 audio chunks");
  auto length = ffmpeg::read_media_length(folder / "audio.mp4");
  ASSERT_TRUE(length) << length.error();
  EXPECT_DOUBLE_EQ(length->seconds, kStallPlayed / 48'000.0) << "every sample played";
}

// A disk that stalls while the meeting is recorded: the task hangs on its second
// checkpoint and the windows that come meanwhile wait in its queue. The exit gives up and
// counts them with what the task holds: all but the first checkpoint's 2 s; the data
// folder's record says the same, and the recovery tells of every second of it.
TEST(ExitWithAStalledDisk, TheGiveUpCountsTheWindowsStillQueuedForTheTask) {
  velmora::testing::TempDir dir;
  Stall stall;
  auto options = stall_options(fallback_checkpoints_root(dir / "data"));
  options.write_file = [&](const ffmpeg::AacStreamFormat& format, const ffmpeg::AacPackets& packets,
                           ffmpeg::StreamPart part, const fs::path& path,
                           std::stop_token stop) -> std::expected<void, std::string> {
    std::unique_lock lock(stall.mutex);
    if (++stall.files == 1) return ffmpeg::write_aac_mp4(format, packets, part, path, stop);
    return stall.hang(lock, stop);
  };

  fs::path folder;
  {
    RecordingSaver saver(core::system_clock(), options);
    ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Stalled", true));
    folder = *saver.meeting_folder.get();
    auto sender = saver.take_chunk_sender();
    ASSERT_NO_FATAL_FAILURE(testing::play_tone_into(saver, sender, kStallWindows, kStallWindow));
    {
      std::unique_lock lock(stall.mutex);
      ASSERT_TRUE(stall.cv.wait_for(lock, velmora::testing::scaled(10s), [&] { return stall.stalled; }))
          << "the second checkpoint reached the writer";
    }
    const auto exit = saver.checkpoint_for_exit(std::chrono::steady_clock::now() + velmora::testing::scaled(1s));
    EXPECT_FALSE(exit.finished);
    EXPECT_DOUBLE_EQ(exit.unwritten_seconds, (kStallPlayed - kStallCheckpoint) / 48'000.0)
        << "4 s held by the task, 3.5 s queued for it, 2 s in a file";
    sender.close();
  }  // the process ends

  const auto kept = fallback_folders_of(options.fallback_root, folder);
  ASSERT_EQ(kept.size(), 1u);
  auto record = read_recovery_record(kept[0]);
  ASSERT_TRUE(record && record->progress);
  EXPECT_EQ(*record->progress, (RecordingProgress{kStallPlayed, kStallCheckpoint, 1}));
  auto recovered = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder(), options.fallback_root);
  ASSERT_TRUE(recovered) << recovered.error();
  // 7.5 s played, less the first checkpoint as it decodes.
  EXPECT_EQ(recovered->message, "Recovered 1 audio chunks; 5.6 s of the recording were never saved");
}

// The give-up's record and another of the same meeting's (the finalisation's account of
// its loss, say) written at once: both reach a folder that names the meeting, and the
// recovery, reading the furthest any record says, gets the larger figure.
TEST(ExitWithAStalledDisk, TwoRecordsOfOneMeetingWrittenAtOnceLoseNeither) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    velmora::testing::TempDir dir;
    const auto root = fallback_checkpoints_root(dir / "data");
    const auto meeting = dir / "Recordings" / "Stalled";
    std::expected<fs::path, std::string> written[2];
    {
      std::latch start(2);
      std::jthread callers[2];
      for (int i = 0; i < 2; ++i) {
        callers[i] = std::jthread([&, i] {
          RecoveryRecord record;
          record.progress = RecordingProgress{(i + 1) * kStallCheckpoint, kStallCheckpoint, 1};
          start.arrive_and_wait();
          written[i] = write_fallback_record(root, meeting, record);
        });
      }
    }
    for (const auto& w : written) ASSERT_TRUE(w) << w.error();
    std::uint64_t furthest = 0;
    for (const auto& folder : fallback_folders_of(root, meeting)) {
      auto record = read_recovery_record(folder);
      ASSERT_TRUE(record && record->progress) << folder;
      furthest = std::max(furthest, record->progress->captured_samples);
    }
    EXPECT_EQ(furthest, 2 * kStallCheckpoint);
  }
}

// Only a checkpoint that is complete and fits its recording is taken in; anything else in
// a writer's temporary folder goes with it.
TEST(ExitWithAStalledDisk, TheSweepTakesInOnlyACompleteCheckpointThatFitsItsRecord) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> spoil;  // none: left whole
    std::uint32_t record_count;                       // the file being written, as the record says
    bool kept;
  } cases[] = {
      {"whole, the one being written", nullptr, 1, true},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, 1, false},
      {"not the one being written", nullptr, 3, false},
      {"not audio", [](const fs::path& f) { velmora::testing::write_file(f, "not audio"); }, 1, false},
  };
  velmora::testing::TempDir recorded;
  const auto pristine = testing::write_recorded_checkpoints(recorded / "one", {48'000, 48'000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    const auto checkpoints = dir / "Recordings" / "Meeting_2025-03-07_14-05" / kCheckpointsDirName;
    fs::create_directories(checkpoints);
    fs::copy_file(pristine[0], checkpoints / checkpoint_file_name(0));
    RecoveryRecord record;
    record.checkpoint_samples = 48'000;
    record.progress = RecordingProgress{96'000, 48'000, c.record_count};
    ASSERT_TRUE(create_recovery_record(checkpoints, record));
    const auto temporary = checkpoints / ("." + checkpoint_file_name(1) + "." + core::random_name_part() + ".tmp");
    fs::create_directory(temporary);
    fs::copy_file(pristine[1], temporary / checkpoint_file_name(1));
    if (c.spoil) c.spoil(temporary / checkpoint_file_name(1));

    EXPECT_EQ(sweep_stale_temporaries(dir / "Recordings", dir / "data"), 1u);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(fs::exists(checkpoints / checkpoint_file_name(1)), c.kept);
    if (c.kept) {
      EXPECT_EQ(velmora::testing::read_file(checkpoints / checkpoint_file_name(1)),
                velmora::testing::read_file(pristine[1]));
    }
  }
}

}  // namespace
}  // namespace velmora::audio
