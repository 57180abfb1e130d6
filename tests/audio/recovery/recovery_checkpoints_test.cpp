/*
 * Checks how the checkpoints of an interrupted recording are joined back into the meeting's
 * audio.mp4. The tests build a folder in a temporary directory, run the recovery on it, and judge
 * the outcome by the result's status and message, the files left behind and the length the joined
 * file plays. Most joins run a real ffmpeg; a script or a bad path stands in where it has to fail.
 * A recovery can end in two ways that callers must tell apart: an error in place of a result, or a
 * result whose status is "success", "none" or "failed".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_names.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Records one stream of tone into checkpoints of the given seconds and renames them to
// `names` (in order) in the folder's ".checkpoints".
void checkpoints(const fs::path& folder, const std::vector<std::pair<std::string, double>>& named) {
  // Lengths are in samples at 48,000 a second: 0.5 s becomes 24,000.
  std::vector<std::size_t> lengths;
  for (const auto& [name, seconds] : named) lengths.push_back(static_cast<std::size_t>(seconds * 48'000));
  // Written to a folder of their own first, so the names the writer gives cannot clash with the
  // wanted ones. The paths come back in recording order, which pairs paths[i] with named[i].
  auto paths = testing::write_recorded_checkpoints(folder / "recorded", lengths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::create_directories(folder / ".checkpoints");
    fs::rename(paths[i], folder / ".checkpoints" / named[i].first);
  }
  fs::remove_all(folder / "recorded");
}

// The extension must be exactly ".mp4": "x.MP4" differs in case, and a file called just ".mp4" has
// a stem but no extension by the rules of std::filesystem. A missing folder and an empty one both
// give false, not an error.
TEST(RecoveryCheckpoints, HasCheckpointsLooksForMp4Entries) {
  struct Case {
    std::vector<std::string> entries;  // inside .checkpoints; "" alone: the folder only
    bool has_folder;
    bool expected;
  } cases[] = {
      {{}, false, false},
      {{}, true, false},
      {{"concat_list.txt"}, true, false},
      {{"x.mp4"}, true, true},
      {{"x.MP4"}, true, false},
      {{".mp4"}, true, false},
      {{"audio_chunk_000.mp4", "concat_list.txt"}, true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.has_folder) fs::create_directories(dir / ".checkpoints");
    // One byte that no player could read is enough, as a checkpoint counts here by its name and
    // not by its content.
    for (const auto& e : c.entries) velmora::testing::write_file(dir / ".checkpoints" / e, "x");
    auto has = has_audio_checkpoints(dir.path());
    ASSERT_TRUE(has);
    EXPECT_EQ(*has, c.expected) << (c.entries.empty() ? "(none)" : c.entries[0]);
  }
}

TEST(RecoveryCheckpoints, CleanupRemovesTheFolderAndIsHarmlessTwice) {
  TempDir dir;
  velmora::testing::write_file(dir / ".checkpoints/audio_chunk_000.mp4", "x");
  velmora::testing::write_file(dir / "audio.mp4", "keep");
  ASSERT_TRUE(cleanup_checkpoints(dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".checkpoints"));
  EXPECT_TRUE(fs::exists(dir / "audio.mp4"));
  // With the folder already gone there is nothing to remove, and that is a success too.
  EXPECT_TRUE(cleanup_checkpoints(dir.path()));
}

TEST(RecoveryCheckpoints, JoinOrderIsByNumberThenOtherNamesByPath) {
  std::vector<fs::path> files = {
      "/m/.c/zeta.mp4",  "/m/.c/audio_chunk_1000.mp4", "/m/.c/audio_chunk_003.mp4", "/m/.c/audio_chunk_000.mp4",
      "/m/.c/alpha.mp4", "/m/.c/audio_chunk_01.mp4",   "/m/.c/audio_chunk_999.mp4", "/m/.c/audio_chunk_x1.mp4"};
  // Numbers are compared by value: as text, 1000 would come before 999, and the audio would be
  // joined out of order. "01" counts as 1 without its usual padding, while "x1" is no number and
  // is sorted among the other names.
  auto ordered = order_checkpoints(files);
  std::vector<std::string> names;
  for (const auto& p : ordered) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"audio_chunk_000.mp4", "audio_chunk_01.mp4", "audio_chunk_003.mp4",
                                             "audio_chunk_999.mp4", "audio_chunk_1000.mp4", "alpha.mp4",
                                             "audio_chunk_x1.mp4", "zeta.mp4"}));
}

// A gap in the numbering (a checkpoint deleted) keeps its place as silence of a
// checkpoint's length, as the recording's own full checkpoints hold it (1 s here, a
// whole number of AAC frames; the 30 s of a record are not believed against them).
TEST(RecoveryCheckpoints, RecoversAnInterruptedMeetingWithGaps) {
  TempDir dir;
  auto folder = dir / "Bob's sync_2025-03-07_14-05";
  checkpoints(folder, {{"audio_chunk_000.mp4", 1.0}, {"audio_chunk_001.mp4", 1.0}, {"audio_chunk_003.mp4", 0.5}});
  // Not playable audio, so it has no length that could make the recovery keep it in place of the
  // join.
  velmora::testing::write_file(folder / "audio.mp4", "stale");
  // One second is 48,000 samples, or 46.875 AAC frames of 1024, so the silence is rounded up to 47
  // frames: 48,128 samples, about 1.003 s.
  const double silence = 47 * 1024 / 48'000.0;

  // The expected result is the same for both rates, as the silence is measured in seconds. The
  // second round also finds the audio.mp4 of the first, which is no longer than the new join and
  // so is replaced.
  for (std::uint32_t rate : {48'000u, 16'000u}) {
    auto result = recover_audio_from_checkpoints(folder, rate, testing::real_ffmpeg_finder());
    ASSERT_TRUE(result) << result.error();
    // The estimate is the 3 files found times 30 s each, 90 s, and not what the audio plays. The
    // missing 002 is left out of the chunk count and shows up as silent seconds.
    EXPECT_EQ(core::dump_json(to_json(*result)),
              core::dump_json(core::Json{
                  {"status", "success"},
                  {"chunk_count", 3},
                  {"estimated_duration_seconds", 90.0},
                  {"audio_file_path", (folder / "audio.mp4").string()},
                  {"message",
                   "Recovered 3 audio chunks; 1.0 s are silence in the place of audio that is missing or could not be "
                   "read"},
                  {"unreadable_chunk_count", 0},
                  {"silent_seconds", silence},
                  {"unsaved_seconds", 0.0},
                  {"set_aside_chunk_count", 0},
                  {"unsaved_unknown", false}}));
    auto seconds = testing::probe_duration(folder / "audio.mp4");
    ASSERT_TRUE(seconds);
    // 1.0 + 1.0 + 0.5 s of sound and about 1.003 s of silence: close to 3.5 s.
    EXPECT_NEAR(*seconds, 2.5 + silence, 0.05);
    EXPECT_FALSE(fs::exists(folder / ".checkpoints/concat_list.txt"));
    EXPECT_TRUE(*has_audio_checkpoints(folder));  // checkpoints stay until cleaned up
  }
}

TEST(RecoveryCheckpoints, FailedJoinKeepsItsListInJoinOrder) {
  TempDir dir;
  auto folder = dir.path();
  checkpoints(folder, {{"audio_chunk_000.mp4", 0.2}, {"audio_chunk_1.mp4", 0.2}, {"extra.mp4", 0.2}});
  // An ffmpeg that fails as when it cannot write its output, after its banner.
  const auto failing = dir / "ffmpeg-fails";
  velmora::testing::write_file(failing,
                               "#!/bin/sh\necho 'ffmpeg version 5.1' >&2\necho '  configuration: --prefix=/usr' >&2\n"
                               "echo 'Could not open the output' >&2\nexit 1\n");
  // The script has to be executable, or the run would fail before it starts and give a different
  // message.
  fs::permissions(failing, fs::perms::owner_all);
  auto result = recover_audio_from_checkpoints(folder, 48'000, ffmpeg::fixed_finder(failing));
  // An ffmpeg that ran and failed still gives a result; the failure is in its status.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "failed");
  EXPECT_EQ(result->chunk_count, 3u);
  EXPECT_FALSE(result->audio_file_path);
  // The script also writes a version and a configuration line to the error output; the message
  // leaves both out and keeps the line that says what went wrong.
  EXPECT_EQ(result->message, "FFmpeg failed: Could not open the output");
  // The list holds resolved absolute paths, so the expected ones are resolved as well, in case the
  // temporary directory is reached through a symbolic link.
  auto cp = fs::canonical(folder / ".checkpoints");
  // The option line after each file applies to that file alone and restricts ffmpeg to its mov
  // demuxer when opening it.
  EXPECT_EQ(velmora::testing::read_file(folder / ".checkpoints/concat_list.txt"),
            "file '" + (cp / "audio_chunk_000.mp4").string() + "'\noption format_whitelist mov\nfile '" +
                (cp / "audio_chunk_1.mp4").string() + "'\noption format_whitelist mov\nfile '" +
                (cp / "extra.mp4").string() + "'\noption format_whitelist mov\n");
  EXPECT_TRUE(*has_audio_checkpoints(folder));
}

TEST(RecoveryCheckpoints, NothingToRecoverAndErrors) {
  TempDir dir;
  auto none = recover_audio_from_checkpoints(dir.path(), 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(none);
  EXPECT_EQ(
      core::dump_json(to_json(*none)),
      R"({"status":"none","chunk_count":0,"estimated_duration_seconds":0.0,"audio_file_path":null,)"
      R"("message":"No audio checkpoints found","unreadable_chunk_count":0,"silent_seconds":0.0,"unsaved_seconds":0.0,)"
      R"("set_aside_chunk_count":0,"unsaved_unknown":false})");

  // Now the folder exists but holds no mp4 file. The status is "none" as before, with a message of
  // its own.
  velmora::testing::write_file(dir / ".checkpoints/concat_list.txt", "old");
  auto empty = recover_audio_from_checkpoints(dir.path(), 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, "none");
  EXPECT_EQ(empty->message, "No audio checkpoint files found");

  checkpoints(dir.path(), {{"audio_chunk_000.mp4", 0.2}});
  auto no_ffmpeg = recover_audio_from_checkpoints(dir.path(), 48'000, ffmpeg::fixed_finder(std::nullopt));
  // Finding no ffmpeg at all is an error without a result, unlike the case below, where a path is
  // found but cannot be run and the status says "failed".
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error(), "FFmpeg not found. Please install FFmpeg to recover audio.");

  auto cannot_run = recover_audio_from_checkpoints(dir.path(), 48'000, ffmpeg::fixed_finder(dir / "nope"));
  ASSERT_TRUE(cannot_run);
  EXPECT_EQ(cannot_run->status, "failed");
  EXPECT_EQ(cannot_run->message, "Failed to run FFmpeg: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(dir / ".checkpoints/audio_chunk_000.mp4"));
}

// The page may ask twice (two windows), or clean up while a recovery runs: they take
// turns, so each sees the folder whole and leaves it whole.
TEST(RecoveryCheckpoints, RecoveriesAndCleanUpsOfOneFolderTakeTurns) {
  TempDir dir;
  auto folder = dir / "Twice_2025-03-07_14-05";
  checkpoints(folder, {{"audio_chunk_000.mp4", 1.0}, {"audio_chunk_002.mp4", 0.5}});  // 001 missing: rebuilt
  auto recover = [&] { return recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder()); };
  // The launch policy forces a thread for each call. Without it the calls could be put off until
  // get() and run one after the other, and nothing would be tested.
  auto first = std::async(std::launch::async, recover);
  auto second = std::async(std::launch::async, recover);
  for (auto* run : {&first, &second}) {
    auto result = run->get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, "success") << result->message;
  }
  auto seconds = testing::probe_duration(folder / "audio.mp4");
  ASSERT_TRUE(seconds);
  // 1.5 s of sound plus 44 frames of silence for the missing 001: 45,056 samples, about 0.94 s, so
  // some 2.44 s in all.
  EXPECT_NEAR(*seconds, 1.5 + 44 * 1024 / 48'000.0, 0.05);
  EXPECT_TRUE(testing::temporaries_in(folder / ".checkpoints").empty());

  // A clean-up beside a recovery: the recovery saw the checkpoints whole, or none.
  auto recovering = std::async(std::launch::async, recover);
  auto cleaning = std::async(std::launch::async, [&] { return cleanup_checkpoints(folder); });
  auto result = recovering.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->status == "success" || result->status == "none") << result->message;
  EXPECT_TRUE(cleaning.get());
  // Holds whichever of the two went first: a recovery that runs after the clean-up must not create
  // the folder again.
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

// Joins the first `count` checkpoints of `folder` into its audio.mp4, as a finalisation
// does; its length.
double join_into_audio(const fs::path& folder, std::uint32_t count) {
  IncrementalSaverOptions options;
  options.finder = testing::real_ffmpeg_finder();
  IncrementalAudioSaver joining(folder, options);
  // Set by hand because this saver wrote none of the checkpoints itself; the count tells the merge
  // how many to join, starting from the first.
  joining.checkpoint_count = count;
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be used
  // in a function that returns one. A failed join then shows as a length of 0.
  EXPECT_TRUE(joining.merge_checkpoints(folder / "audio.mp4"));
  return testing::probe_duration(folder / "audio.mp4").value_or(0.0);
}

// A finalisation that ended while it removed the checkpoints leaves the whole audio.mp4
// beside what is left of them: the recovery never puts less in its place.
TEST(RecoveryCheckpoints, NoRecoveryReplacesAudioThatPlaysLonger) {
  TempDir dir;
  const auto folder = dir / "Sync_2025-03-07_14-05";
  auto paths = testing::write_recorded_checkpoints(folder, {24'000, 24'000, 24'000});
  const double whole = join_into_audio(folder, 3);
  // Two of the three half-second checkpoints remain, against an audio.mp4 of about 1.5 s that
  // holds all three.
  fs::remove(paths[2]);  // removed before the process ended

  auto kept = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->status, "success");
  EXPECT_EQ(kept->audio_file_path, (folder / "audio.mp4").string());
  // Requires the message to begin with this text and leaves open what may follow it.
  EXPECT_EQ(kept->message.find("The meeting's audio.mp4 plays 1.5 s, longer than the 0.9 s its checkpoints hold, "
                               "and was kept; the audio joined from the checkpoints is kept aside in "
                               "audio.recovered.mp4"),
            0u)
      << kept->message;
  EXPECT_EQ(kept->unsaved_seconds, 0.0);
  // Compared without a tolerance: the file has to be the same one, not a new join of similar
  // length.
  EXPECT_EQ(testing::probe_duration(folder / "audio.mp4"), whole);
  auto aside = testing::probe_duration(folder / "audio.recovered.mp4");
  ASSERT_TRUE(aside);
  // The lost checkpoint held 0.5 s, so the join set aside must be shorter by about that much; 0.1
  // s is left as slack.
  EXPECT_LT(*aside, whole - 0.4);

  // An audio.mp4 that plays less than the checkpoints is replaced by their join.
  const auto shorter = dir / "Shorter_2025-03-07_14-05";
  testing::write_recorded_checkpoints(shorter, {24'000, 24'000, 24'000});
  const double one = join_into_audio(shorter, 1);
  auto replaced = recover_audio_from_checkpoints(shorter, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->message, "Successfully recovered 3 audio chunks");
  // The two checkpoints that the first join left out add about 1.0 s, less 0.1 s of slack.
  EXPECT_GT(testing::probe_duration(shorter / "audio.mp4").value_or(0.0), one + 0.9);
  EXPECT_FALSE(fs::exists(shorter / "audio.recovered.mp4"));
}

// A finalisation that ended before its meeting was stored leaves a whole audio.mp4 and no
// checkpoints: the folder is offered with it until a meeting has it.
TEST(RecoveryCheckpoints, AFinishedAudioFileWithoutAMeetingIsOffered) {
  TempDir dir;
  const auto folder = dir / "Finished_2025-03-07_14-05";
  testing::write_recorded_checkpoints(folder, {24'000, 24'000});
  const double whole = join_into_audio(folder, 2);
  fs::remove_all(folder / ".checkpoints");

  EXPECT_TRUE(*has_audio_checkpoints(folder));
  // The callback answers that a stored meeting already has this folder, which ends the offer even
  // though the audio is still there.
  EXPECT_FALSE(*has_audio_checkpoints(folder, {}, [&](const fs::path& asked) { return asked == folder; }));
  auto result = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_EQ(result->audio_file_path, (folder / "audio.mp4").string());
  EXPECT_EQ(result->message, "The meeting's audio was saved whole: audio.mp4 plays 1.0 s");
  EXPECT_EQ(testing::probe_duration(folder / "audio.mp4"), whole);

  // One that does not play whole is no finished audio.
  const auto cut = dir / "Cut_2025-03-07_14-05";
  fs::create_directories(cut);
  const std::string bytes = velmora::testing::read_file(folder / "audio.mp4");
  // Half the bytes of a good file: the name is right, but it does not play whole, so the folder
  // counts as having nothing to recover.
  velmora::testing::write_file(cut / "audio.mp4", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(*has_audio_checkpoints(cut));
  EXPECT_EQ(recover_audio_from_checkpoints(cut, 48'000, testing::real_ffmpeg_finder())->status, "none");
}

TEST(RecoveryCheckpoints, UnlistableCheckpointFolderIsAnError) {
  TempDir dir;
  // A plain file under the folder's name exists but cannot be listed. That must come out as an
  // error, because "none" would tell the user there is no audio to recover.
  velmora::testing::write_file(dir / ".checkpoints", "a file where the folder should be");
  auto has = has_audio_checkpoints(dir.path());
  ASSERT_FALSE(has);
  EXPECT_EQ(has.error(), "Failed to read checkpoints directory: Not a directory (os error 20)");
  auto rec = recover_audio_from_checkpoints(dir.path(), 48'000);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error(), has.error());
}

}  // namespace
}  // namespace velmora::audio
