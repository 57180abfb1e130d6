// Links and pipes that someone who can write into a meeting folder (a shared, synced or
// copied-in recordings folder) puts where the recovery, the finalisation and the
// checkpoint writer write or read: nothing is written to a file elsewhere, a checkpoint
// that is not a regular file is left out and said, and audio.mp4 ends as a file of the
// meeting folder's own, never a link.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg/concat.h"
#include "audio/log_capture.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/exit_checkpoint.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/saver_test_support.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr const char* kSaverTarget = "app_lib::audio::incremental_saver";

// Files of the user's outside the meeting folder, which nothing may change.
struct OutsideFiles {
  explicit OutsideFiles(const fs::path& dir) : dir(dir) {
    fs::create_directories(dir);
    for (const char* name : {"notes.txt", "film.mp4", "music.mp4"}) write_file(dir / name, std::string("the user's ") + name);
    // Another meeting's recording, 2 s: joined in, it would make the recovered audio longer.
    auto other = testing::write_recorded_checkpoints(dir / "other-meeting", {96'000});
    fs::rename(other[0], dir / "other-meeting.mp4");
  }
  void expect_untouched() const {
    for (const char* name : {"notes.txt", "film.mp4", "music.mp4"}) {
      EXPECT_EQ(read_file(dir / name), std::string("the user's ") + name) << name;
    }
  }
  fs::path dir;
};

// Links where the recovery and the finalisation write: the concat list, ffmpeg's
// output under its old temporary name, and audio.mp4 itself.
void plant_links(const fs::path& folder, const OutsideFiles& outside) {
  fs::create_symlink(outside.dir / "notes.txt", folder / kCheckpointsDirName / kConcatListName);
  fs::create_symlink(outside.dir / "film.mp4", folder / ".audio.mp4.tmp");
  fs::create_symlink(outside.dir / "music.mp4", folder / "audio.mp4");
}

void expect_own_audio(const fs::path& folder, double seconds) {
  const auto audio = folder / "audio.mp4";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(audio)));
  auto probed = testing::probe_duration(audio);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(*probed, seconds, 0.05);
}

TEST(PlantedLinks, RecoveryJoinsOnlyItsOwnCheckpointsAndWritesNothingElsewhere) {
  velmora::testing::LogCapture logs;
  TempDir dir;
  const OutsideFiles outside(dir / "outside");
  const auto folder = dir / "meeting";
  testing::write_recorded_checkpoints(folder, {24'000, 24'000, 24'000});  // 1.5 s
  const auto linked = folder / kCheckpointsDirName / checkpoint_file_name(3);
  const auto piped = folder / kCheckpointsDirName / checkpoint_file_name(4);
  fs::create_symlink(outside.dir / "other-meeting.mp4", linked);
  ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0);
  plant_links(folder, outside);

  auto result = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success") << result->message;
  EXPECT_EQ(result->chunk_count, 5u);
  EXPECT_EQ(result->unreadable_chunk_count, 2u);
  // The link's place (number 3) is silence of a checkpoint's length, as the recording's
  // own checkpoints hold it (0.5 s, give or take a frame); the pipe's, the last one,
  // holds nothing to give room to.
  EXPECT_NEAR(result->silent_seconds, 0.5, 1024 / 48'000.0);
  expect_own_audio(folder, 1.5 + result->silent_seconds);
  outside.expect_untouched();
  log::flush();
  for (const auto& left_out : {linked, piped}) {
    EXPECT_EQ(logs.count("WARN", kSaverTarget, "Checkpoint is not a regular file and is left out: " + left_out.string()),
              1u);
  }
  EXPECT_TRUE(fs::is_symlink(linked));  // left where it was
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / kCheckpointsDirName / kConcatListName)));
  // Only the planted link is left beside it, untouched; nothing of the join's.
  EXPECT_EQ(testing::temporaries_in(folder), std::vector<std::string>{".audio.mp4.tmp"});
}

TEST(PlantedLinks, RecoveryRefusesACheckpointsFolderThatIsALink) {
  TempDir dir;
  const OutsideFiles outside(dir / "outside");
  // Someone else's folder of recordings, with a list of theirs in it.
  const auto elsewhere = dir / "elsewhere";
  testing::write_recorded_checkpoints(elsewhere, {24'000});
  write_file(elsewhere / kCheckpointsDirName / kConcatListName, "their own list");
  const auto folder = dir / "meeting";
  fs::create_directories(folder);
  fs::create_symlink(elsewhere / kCheckpointsDirName, folder / kCheckpointsDirName);

  auto result = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to read checkpoints directory: " + (folder / kCheckpointsDirName).string() +
                                " is a link, which is not followed");
  EXPECT_EQ(read_file(elsewhere / kCheckpointsDirName / kConcatListName), "their own list");
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
}

TEST(PlantedLinks, FinalisationLeavesOutACheckpointReplacedByALink) {
  velmora::testing::LogCapture logs;
  TempDir dir;
  const OutsideFiles outside(dir / "outside");
  const auto folder = dir / "meeting";
  auto paths = testing::write_recorded_checkpoints(folder, {24'000, 24'000, 24'000});
  fs::remove(paths[1]);
  fs::create_symlink(outside.dir / "other-meeting.mp4", paths[1]);
  plant_links(folder, outside);
  IncrementalSaverOptions options;
  options.finder = testing::real_ffmpeg_finder();
  IncrementalAudioSaver saver(folder, options);
  saver.checkpoint_count = 3;

  auto finalized = saver.finalize();
  ASSERT_TRUE(finalized) << finalized.error();
  expect_own_audio(folder, 1.0);
  outside.expect_untouched();
  log::flush();
  EXPECT_EQ(logs.count("WARN", kSaverTarget, "Checkpoint is not a regular file and is left out: " + paths[1].string()), 1u);
  saver.remove_checkpoints();
  EXPECT_FALSE(fs::exists(folder / kCheckpointsDirName));
  EXPECT_EQ(testing::temporaries_in(folder), std::vector<std::string>{".audio.mp4.tmp"});
}

TEST(PlantedLinks, CheckpointWriterNeverWritesThroughALinkBesideItsFile) {
  TempDir dir;
  const OutsideFiles outside(dir / "outside");
  const auto folder = dir / "meeting";
  fs::create_directories(folder / kCheckpointsDirName);
  // Where the writer once made the file before giving it its name.
  fs::create_symlink(outside.dir / "film.mp4", folder / kCheckpointsDirName / ".audio_chunk_000.mp4.tmp");
  IncrementalSaverOptions options;
  options.finder = testing::real_ffmpeg_finder();
  IncrementalAudioSaver saver(folder, options);
  saver.buffer = testing::tone(24'000);
  auto saved = saver.save_checkpoint({}, IncrementalAudioSaver::StreamEnd::Finish);
  ASSERT_TRUE(saved) << saved.error();
  const auto written = folder / kCheckpointsDirName / checkpoint_file_name(0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
  auto probed = testing::probe_duration(written);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(*probed, 0.5, 0.05);
  outside.expect_untouched();
}

TEST(PlantedLinks, ACheckpointsFolderThatIsALinkIsNeitherWrittenNorJoinedThrough) {
  TempDir dir;
  // Someone else's recordings, whose folder a link stands for the meeting's .checkpoints.
  const auto elsewhere = dir / "elsewhere";
  const auto theirs = testing::write_recorded_checkpoints(elsewhere, {24'000});
  const auto folder = dir / "meeting";
  fs::create_directories(folder);
  const auto checkpoints = folder / kCheckpointsDirName;
  fs::create_directory_symlink(elsewhere / kCheckpointsDirName, checkpoints);
  const std::string refused = checkpoints.string() + " is a link, which is not followed";
  IncrementalSaverOptions options;
  options.finder = testing::real_ffmpeg_finder();

  IncrementalAudioSaver writing(folder, options);
  writing.checkpoint_count = 1;  // a name that is free in their folder
  writing.buffer = testing::tone(24'000);
  auto saved = writing.save_checkpoint({}, IncrementalAudioSaver::StreamEnd::Finish);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(refused), std::string::npos) << saved.error();
  EXPECT_TRUE(writing.holds_audio());  // kept for a place that takes it

  IncrementalAudioSaver joining(folder, options);
  joining.checkpoint_count = 1;
  auto finalized = joining.finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error(), refused);
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(elsewhere / kCheckpointsDirName)) left.push_back(entry.path());
  EXPECT_EQ(left, theirs);
}

// A .checkpoints that a link took the place of while the meeting was recorded: the exit's
// account of the audio it could not write does not change the record the link leads to
// (another recording's), and goes to the data folder's record for this meeting instead.
TEST(PlantedLinks, TheExitsAccountOfUnwrittenAudioIsNotWrittenThroughALinkedCheckpointsFolder) {
  TempDir dir;
  const auto elsewhere = dir / "elsewhere" / kCheckpointsDirName;
  fs::create_directories(elsewhere);
  ASSERT_TRUE(create_recovery_record(elsewhere, RecoveryRecord{}));
  const auto theirs = read_file(elsewhere / kRecoveryRecordName);
  const auto folder = dir / "meeting";
  IncrementalSaverOptions options;
  options.fallback_root = dir / "data" / kFallbackCheckpointsDirName;
  IncrementalAudioSaver saver(folder, options);
  fs::create_directories(folder);
  fs::create_directory_symlink(elsewhere, saver.checkpoints_dir);

  ASSERT_TRUE(record_unwritten_audio(saver, 7.5));
  EXPECT_EQ(read_file(elsewhere / kRecoveryRecordName), theirs);
  std::vector<RecoveryRecord> kept;
  for (const auto& entry : fs::directory_iterator(options.fallback_root)) {
    if (auto record = read_recovery_record(entry.path())) kept.push_back(*record);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].unwritten_seconds, 7.5);
  EXPECT_EQ(fs::path(kept[0].meeting_folder), folder);
}

}  // namespace
}  // namespace velmora::audio
