// Joins of checkpoints with real ffmpeg. A checkpoint that cannot be read fails the
// finalisation, and the recovery leaves it out and joins the rest; a joiner that leaves
// audio out fails both. Every checkpoint stays and no partial "audio.mp4" appears.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <map>

#include "audio/ffmpeg/concat.h"
#include "audio/log_capture.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/saver_test_support.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

enum class Part { Good, Empty, Truncated, NotAudio, Separate };

enum class Joiner {
  Real,
  DropsPackets,  // leaves out one packet of the second part, keeping the timeline
  FirstOnly,     // ends the output after the first part and exits 0
};

ffmpeg::FfmpegFinder joiner(Joiner kind, const fs::path& dir, const fs::path& first_part) {
  if (kind == Joiner::Real) return testing::real_ffmpeg_finder();
  auto script = dir / "ffmpeg-stand-in";
  if (kind == Joiner::DropsPackets) {
    // Packet 60 (in the second part) goes.
    velmora::testing::write_file(
        script, "#!/bin/sh\nfor a; do\n  case \"$a\" in setts=*) a=\"$a,noise=drop=eq(n\\,60)\";; esac\n"
                "  set -- \"$@\" \"$a\"; shift\ndone\nexec '" + testing::real_ffmpeg().string() + "' \"$@\"\n");
  } else {
    velmora::testing::write_file(script, "#!/bin/sh\nfor a; do out=\"$a\"; done\ncp '" + first_part.string() + "' \"$out\"\n");
  }
  ::chmod(script.c_str(), 0755);
  return ffmpeg::fixed_finder(script);
}

// Writes the checkpoints audio_chunk_000.mp4 ... in `folder`/.checkpoints, 1 s each: one
// recorded stream, with the parts asked for damaged afterwards, or each encoded on its
// own as earlier versions did.
void write_checkpoints(const fs::path& folder, const std::vector<Part>& parts) {
  auto dir = folder / kCheckpointsDirName;
  auto paths = testing::write_recorded_checkpoints(folder, std::vector<std::size_t>(parts.size(), 48'000));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& path = paths[i];
    switch (parts[i]) {
      case Part::Good: break;
      case Part::Empty: velmora::testing::write_file(path, ""); break;
      case Part::NotAudio: velmora::testing::write_file(path, "{\"not\": \"audio\"}\n"); break;
      // The index (at the front) stays whole; half of the audio is cut off, as a crash
      // while the file was being written would leave it.
      case Part::Truncated: {
        auto bytes = velmora::testing::read_file(path);
        velmora::testing::write_file(path, bytes.substr(0, bytes.size() / 2));
        break;
      }
      case Part::Separate:
        fs::remove(path);
        testing::write_separately_encoded_checkpoint(path, testing::tone(48'000, i * 48'000));
        break;
    }
  }
}

// Each file's name with the size and a hash of its content.
std::map<std::string, std::pair<std::size_t, std::size_t>> folder_contents(const fs::path& dir) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto bytes = velmora::testing::read_file(e.path());
    out[fs::relative(e.path(), dir).string()] = {bytes.size(), std::hash<std::string>{}(bytes)};
  }
  return out;
}

struct JoinCase {
  const char* name;  // also the test's name

  std::vector<Part> parts;
  Joiner joiner;
  const char* finalisation_failure;  // start of the failure text; nullptr: the join succeeds
  // The recovery: its status, the start of its message, and the seconds it joins.
  const char* recovery_status;
  const char* recovery_message;
  double recovered_seconds;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

// A damaged checkpoint that tells nothing of its length keeps a checkpoint's place of
// silence, as long as the recording's own checkpoints are (1 s; the record's 30 s are not
// believed against them); a cut one, what its index says; an empty last one none.
// clang-format off
const JoinCase kJoinCases[] = {
    {"ThreeGoodCheckpoints", {Part::Good, Part::Good, Part::Good}, Joiner::Real, nullptr, "success",
     "Successfully recovered 3 audio chunks", 3.0},
    {"SeparatelyEncodedCheckpoints", {Part::Separate, Part::Separate, Part::Separate}, Joiner::Real, nullptr, "success",
     "Successfully recovered 3 audio chunks", 3.0},
    {"EmptyBeforeGood", {Part::Good, Part::Empty, Part::Good}, Joiner::Real, "Checkpoint cannot be read: ", "success",
     "Recovered 2 of 3 audio chunks; 1 could not be read and was kept", 3.0},
    {"NotAudioBeforeGood", {Part::Good, Part::NotAudio, Part::Good}, Joiner::Real, "Checkpoint cannot be read: ",
     "success", "Recovered 2 of 3 audio chunks; 1 could not be read and was kept", 3.0},
    {"TruncatedBeforeGood", {Part::Good, Part::Truncated, Part::Good}, Joiner::Real, "Checkpoint cannot be read: ",
     "success", "Recovered 2 of 3 audio chunks; 1 could not be read and was kept", 3.0},
    {"TwoDamagedAroundGood", {Part::Truncated, Part::Good, Part::Empty}, Joiner::Real, "Checkpoint cannot be read: ",
     "success", "Recovered 1 of 3 audio chunks; 2 could not be read and were kept", 2.0},
    {"NothingReadable", {Part::Empty, Part::NotAudio}, Joiner::Real, "Checkpoint cannot be read: ", "failed",
     "None of the 2 audio chunks could be read; they were kept", 0.0},
    {"JoinerDropsPackets", {Part::Good, Part::Good, Part::Good}, Joiner::DropsPackets,
     "Joined audio holds 141 audio packets but the checkpoints hold 142", "failed",
     "Joined audio holds 141 audio packets but the checkpoints hold 142", 0.0},
    // (The first part holds its second less what the encoder still held back then.)
    {"JoinerDropsTheRest", {Part::Good, Part::Good, Part::Good}, Joiner::FirstOnly,
     "Joined audio is 0.94 s long but the checkpoints hold 3.00 s", "failed",
     "Joined audio is 0.94 s long but the checkpoints hold 3.00 s", 0.0},
};
// clang-format on

// One test a case, so that each gets its own time limit and they run side by side.
class CheckpointJoin : public ::testing::TestWithParam<JoinCase> {};

// The recovery joins what it can read, never reports a partial join as complete, and
// never deletes or changes a checkpoint.
TEST_P(CheckpointJoin, RecoveryJoinsWhatCanBeReadAndKeepsEveryCheckpoint) {
  const auto& c = GetParam();
  TempDir dir;
  auto folder = dir / "meeting";
  write_checkpoints(folder, c.parts);
  velmora::testing::write_file(folder / "audio.mp4", "earlier file");
  auto checkpoints_before = folder_contents(folder / kCheckpointsDirName);
  auto finder = joiner(c.joiner, dir.path(), folder / kCheckpointsDirName / "audio_chunk_000.mp4");

  velmora::testing::LogCapture logs;
  auto result = recover_audio_from_checkpoints(folder, 48'000, finder);
  ASSERT_TRUE(result) << c.name << ": " << result.error();
  EXPECT_EQ(result->status, c.recovery_status) << c.name << ": " << result->message;
  EXPECT_TRUE(result->message.starts_with(c.recovery_message)) << c.name << ": " << result->message;
  EXPECT_EQ(result->chunk_count, c.parts.size()) << c.name;
  const auto damaged = std::count_if(c.parts.begin(), c.parts.end(), [](Part p) { return p != Part::Good && p != Part::Separate; });
  EXPECT_EQ(result->unreadable_chunk_count, static_cast<std::uint32_t>(damaged)) << c.name;
  if (std::string(c.recovery_status) == "success") {
    EXPECT_EQ(result->audio_file_path, (folder / "audio.mp4").string()) << c.name;
    auto seconds = testing::probe_duration(folder / "audio.mp4");
    ASSERT_TRUE(seconds) << c.name;
    EXPECT_NEAR(*seconds, c.recovered_seconds, 0.1) << c.name;
  } else {
    EXPECT_FALSE(result->audio_file_path) << c.name;
    EXPECT_EQ(velmora::testing::read_file(folder / "audio.mp4"), "earlier file") << c.name;
  }
  // Each checkpoint left out is named in a warning.
  log::flush();
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    auto name = (folder / kCheckpointsDirName / checkpoint_file_name(static_cast<std::uint32_t>(i))).string();
    bool damaged = c.parts[i] != Part::Good && c.parts[i] != Part::Separate;
    EXPECT_EQ(logs.count("WARN", "app_lib::audio::incremental_saver",
                                    "Checkpoint cannot be read and is kept: " + name + ": "),
              damaged ? 1u : 0u)
        << c.name << ": " << name;
  }
  auto after = folder_contents(folder / kCheckpointsDirName);
  after.erase(kConcatListName);
  checkpoints_before.erase(kConcatListName);
  EXPECT_EQ(after, checkpoints_before) << c.name << ": every checkpoint stays as it was";
  EXPECT_TRUE(testing::temporaries_in(folder).empty()) << c.name;
}

// The finalisation at the stop joins all or nothing: a damaged checkpoint fails it, and
// the folder stays as it was for the recovery.
TEST_P(CheckpointJoin, FinalisationNeverReportsAPartialJoin) {
  const auto& c = GetParam();
  TempDir dir;
  auto folder = dir / "meeting";
  write_checkpoints(folder, c.parts);
  auto checkpoints_before = folder_contents(folder / kCheckpointsDirName);
  IncrementalSaverOptions options;
  options.finder = joiner(c.joiner, dir.path(), folder / kCheckpointsDirName / "audio_chunk_000.mp4");
  IncrementalAudioSaver saver(folder, options);
  saver.checkpoint_count = static_cast<std::uint32_t>(c.parts.size());

  auto finalized = saver.finalize();
  if (!c.finalisation_failure) {
    ASSERT_TRUE(finalized) << c.name << ": " << finalized.error();
    EXPECT_EQ(*finalized, folder / "audio.mp4");
    auto seconds = testing::probe_duration(folder / "audio.mp4");
    ASSERT_TRUE(seconds) << c.name;
    EXPECT_NEAR(*seconds, 3.0, 0.1) << c.name;
    EXPECT_TRUE(fs::exists(folder / kCheckpointsDirName)) << c.name << ": kept until the folder is finished";
    saver.remove_checkpoints();
    EXPECT_FALSE(fs::exists(folder / kCheckpointsDirName)) << c.name;
    return;
  }
  ASSERT_FALSE(finalized) << c.name;
  EXPECT_TRUE(finalized.error().starts_with(c.finalisation_failure)) << c.name << ": " << finalized.error();
  EXPECT_FALSE(fs::exists(folder / "audio.mp4")) << c.name;
  EXPECT_TRUE(testing::temporaries_in(folder).empty()) << c.name;
  auto after = folder_contents(folder / kCheckpointsDirName);
  after.erase(kConcatListName);
  EXPECT_EQ(after, checkpoints_before) << c.name << ": every checkpoint stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointJoin, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckpointJoinRun, UnrunnableJoinerFailsAndARealOneJoins) {
  TempDir dir;
  auto folder = dir / "meeting";
  write_checkpoints(folder, {Part::Good});
  auto list = folder / kCheckpointsDirName / kConcatListName;
  velmora::testing::write_file(list, *concat_list_line(fs::canonical(folder / kCheckpointsDirName / "audio_chunk_000.mp4")));
  std::vector<fs::path> parts = {folder / kCheckpointsDirName / "audio_chunk_000.mp4"};

  // A joiner that cannot be started.
  auto cannot_run = join_audio_files({dir / "no-such-ffmpeg", list, parts, {}, folder / "audio.mp4", {}});
  ASSERT_FALSE(cannot_run);
  EXPECT_EQ(cannot_run.error().kind, JoinFailure::Kind::CannotRun);
  EXPECT_EQ(cannot_run.error().text, "No such file or directory (os error 2)");

  auto joined = join_audio_files({testing::real_ffmpeg(), list, parts, {}, folder / "audio.mp4", {}});
  ASSERT_TRUE(joined) << joined.error().text;
  EXPECT_DOUBLE_EQ(*joined, 1.0);
}

// A part is read as MP4 through the file protocol only, whatever it holds: one that is a
// concat list itself (naming another file, as a playlist would) is refused by the joiner,
// not followed.
TEST(CheckpointJoinRun, APartIsReadAsMp4AndNothingElse) {
  TempDir dir;
  auto folder = dir / "meeting";
  write_checkpoints(folder, {Part::Good});
  const fs::path good = folder / kCheckpointsDirName / "audio_chunk_000.mp4";
  const fs::path script = folder / kCheckpointsDirName / "audio_chunk_001.mp4";
  velmora::testing::write_file(script, "ffconcat version 1.0\nfile 'audio_chunk_000.mp4'\n");
  auto list = folder / kCheckpointsDirName / kConcatListName;
  velmora::testing::write_file(list, *concat_list_line(fs::canonical(script)));
  // Measured as the good part, so that only the joiner's own reading decides.
  auto length = ffmpeg::read_media_length(good);
  ASSERT_TRUE(length) << length.error();
  auto joined = join_audio_files({testing::real_ffmpeg(), list, {script}, {*length}, folder / "audio.mp4", {}});
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind, JoinFailure::Kind::Failed) << joined.error().text;
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
}

}  // namespace
}  // namespace velmora::audio
