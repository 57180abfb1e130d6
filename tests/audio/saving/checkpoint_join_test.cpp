// Joins of checkpoints with real ffmpeg: a checkpoint that cannot be read, or a joiner
// that leaves audio out, fails the recovery and the finalisation alike; every
// checkpoint stays and no partial "audio.mp4" appears.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/encode.h"
#include "audio/saving/checkpoint_recovery.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/saver_test_support.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

enum class Part { Good, Empty, Truncated, NotAudio };

enum class Joiner {
  Real,
  Lenient,    // goes on past a part it cannot read, as ffmpeg does without "-xerror"
  FirstOnly,  // ends the output after the first part and exits 0
};

ffmpeg::FfmpegFinder joiner(Joiner kind, const fs::path& dir, const fs::path& first_part) {
  if (kind == Joiner::Real) return testing::real_ffmpeg_finder();
  auto script = dir / "ffmpeg-stand-in";
  if (kind == Joiner::Lenient) {
    velmora::testing::write_file(script, "#!/bin/sh\nshift\nexec '" + testing::real_ffmpeg().string() + "' \"$@\"\n");
  } else {
    velmora::testing::write_file(script, "#!/bin/sh\nfor a; do out=\"$a\"; done\ncp '" + first_part.string() + "' \"$out\"\n");
  }
  ::chmod(script.c_str(), 0755);
  return ffmpeg::fixed_finder(script);
}

// The bytes of a checkpoint of 1 s of tone, encoded once for all cases.
const std::string& good_checkpoint() {
  static const std::string bytes = [] {
    TempDir dir;
    auto encoded = encode_to_mp4(testing::tone(48'000), 48'000, dir / "c.mp4", testing::real_ffmpeg_finder());
    if (!encoded) throw std::runtime_error(encoded.error());
    return velmora::testing::read_file(dir / "c.mp4");
  }();
  return bytes;
}

// Writes the checkpoints audio_chunk_000.mp4 ... in `folder`/.checkpoints, 1 s each.
void write_checkpoints(const fs::path& folder, const std::vector<Part>& parts) {
  auto dir = folder / kCheckpointsDirName;
  fs::create_directories(dir);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto path = dir / checkpoint_file_name(static_cast<std::uint32_t>(i));
    switch (parts[i]) {
      case Part::Empty: velmora::testing::write_file(path, ""); break;
      case Part::NotAudio: velmora::testing::write_file(path, "{\"not\": \"audio\"}\n"); break;
      case Part::Good: velmora::testing::write_file(path, good_checkpoint()); break;
      // The index (at the front) stays whole; half of the audio is cut off.
      case Part::Truncated: velmora::testing::write_file(path, good_checkpoint().substr(0, good_checkpoint().size() / 2)); break;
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
  const char* failure;      // start of the failure text; nullptr: the join succeeds
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

const JoinCase kJoinCases[] = {
    {"ThreeGoodCheckpoints", {Part::Good, Part::Good, Part::Good}, Joiner::Real, nullptr},
    {"EmptyBeforeGood", {Part::Good, Part::Empty, Part::Good}, Joiner::Real, "Checkpoint cannot be read: "},
    {"NotAudioBeforeGood", {Part::Good, Part::NotAudio, Part::Good}, Joiner::Real, "Checkpoint cannot be read: "},
    {"TruncatedBeforeGood", {Part::Good, Part::Truncated, Part::Good}, Joiner::Real, "FFmpeg "},
    {"TruncatedWithALenientJoiner", {Part::Good, Part::Truncated, Part::Good}, Joiner::Lenient, "Joined audio holds "},
    {"JoinerDropsTheRest", {Part::Good, Part::Good, Part::Good}, Joiner::FirstOnly,
     "Joined audio is 1.00 s long but the checkpoints hold 3.00 s"},
};

// One test a case, so that each gets its own time limit and they run side by side.
class CheckpointJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(CheckpointJoin, RecoveryNeverReportsAPartialJoin) {
  const auto& c = GetParam();
  {
    TempDir dir;
    auto folder = dir / "meeting";
    write_checkpoints(folder, c.parts);
    velmora::testing::write_file(folder / "audio.mp4", "earlier file");
    auto checkpoints_before = folder_contents(folder / kCheckpointsDirName);
    auto finder = joiner(c.joiner, dir.path(), folder / kCheckpointsDirName / "audio_chunk_000.mp4");

    auto result = recover_audio_from_checkpoints(folder, 48'000, finder);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    if (!c.failure) {
      EXPECT_EQ(result->status, "success") << c.name << ": " << result->message;
      auto seconds = testing::probe_duration(folder / "audio.mp4");
      ASSERT_TRUE(seconds) << c.name;
      EXPECT_NEAR(*seconds, 3.0, 0.1) << c.name;
      checkpoints_before.erase(kConcatListName);
    } else {
      EXPECT_EQ(result->status, "failed") << c.name;
      EXPECT_TRUE(result->message.starts_with(c.failure)) << c.name << ": " << result->message;
      EXPECT_FALSE(result->audio_file_path) << c.name;
      EXPECT_EQ(velmora::testing::read_file(folder / "audio.mp4"), "earlier file") << c.name;
    }
    auto after = folder_contents(folder / kCheckpointsDirName);
    after.erase(kConcatListName);
    checkpoints_before.erase(kConcatListName);
    EXPECT_EQ(after, checkpoints_before) << c.name << ": every checkpoint stays as it was";
    EXPECT_FALSE(fs::exists(folder / ".audio.mp4.tmp")) << c.name;
  }
}

TEST_P(CheckpointJoin, FinalisationNeverReportsAPartialJoin) {
  const auto& c = GetParam();
  {
    TempDir dir;
    auto folder = dir / "meeting";
    write_checkpoints(folder, c.parts);
    auto checkpoints_before = folder_contents(folder / kCheckpointsDirName);
    IncrementalSaverOptions options;
    options.finder = joiner(c.joiner, dir.path(), folder / kCheckpointsDirName / "audio_chunk_000.mp4");
    IncrementalAudioSaver saver(folder, options);
    saver.checkpoint_count = static_cast<std::uint32_t>(c.parts.size());

    auto finalized = saver.finalize();
    if (!c.failure) {
      ASSERT_TRUE(finalized) << c.name << ": " << finalized.error();
      EXPECT_EQ(*finalized, folder / "audio.mp4");
      auto seconds = testing::probe_duration(folder / "audio.mp4");
      ASSERT_TRUE(seconds) << c.name;
      EXPECT_NEAR(*seconds, 3.0, 0.1) << c.name;
      EXPECT_FALSE(fs::exists(folder / kCheckpointsDirName)) << c.name;
      return;
    }
    ASSERT_FALSE(finalized) << c.name;
    auto expected_start = std::string(c.failure) == "FFmpeg " ? "FFmpeg concat failed: " : c.failure;
    EXPECT_TRUE(finalized.error().starts_with(expected_start)) << c.name << ": " << finalized.error();
    EXPECT_FALSE(fs::exists(folder / "audio.mp4")) << c.name;
    EXPECT_FALSE(fs::exists(folder / ".audio.mp4.tmp")) << c.name;
    auto after = folder_contents(folder / kCheckpointsDirName);
    after.erase(kConcatListName);
    EXPECT_EQ(after, checkpoints_before) << c.name << ": every checkpoint stays as it was";
  }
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

  // A joiner that exists but cannot be started; ffprobe is found through PATH.
  auto cannot_run = join_audio_files({dir / "no-such-ffmpeg", list, parts, folder / "audio.mp4", {}});
  ASSERT_FALSE(cannot_run);
  EXPECT_EQ(cannot_run.error().kind, JoinFailure::Kind::CannotRun);
  EXPECT_EQ(cannot_run.error().text, "No such file or directory (os error 2)");

  auto joined = join_audio_files({testing::real_ffmpeg(), list, parts, folder / "audio.mp4", {}});
  ASSERT_TRUE(joined) << joined.error().text;
  EXPECT_NEAR(*joined, 1.0, 0.1);
}

}  // namespace
}  // namespace velmora::audio
