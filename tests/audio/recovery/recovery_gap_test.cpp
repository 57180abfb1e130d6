// A long gap in a recording's checkpoints (an hour of them lost, the record saying they
// were written): the recovery puts silence of the gap's length in their place, so the
// audio after it plays where it was played, and it does so in pieces of a bounded length
// written once each, so that its memory does not grow with the gap.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/recovery/recovery_parts.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

constexpr std::size_t kGapRate = 48'000;
constexpr std::size_t kGapCheckpoint = kGapRate;  // 1 s checkpoints
// Three checkpoints of tone with a marker (40 ms of silence) at 0.5 s in each.
constexpr std::size_t kGapMarker = kGapRate * 40 / 1000;

std::vector<fs::path> three_checkpoints(const fs::path& folder) {
  IncrementalSaverOptions options;
  options.samples_per_checkpoint = kGapCheckpoint;
  fs::create_directories(folder / kCheckpointsDirName);
  IncrementalAudioSaver saver(folder, options);
  std::vector<fs::path> files;
  for (std::size_t n = 0; n < 3; ++n) {
    saver.buffer = testing::tone(kGapCheckpoint, n * kGapCheckpoint);
    std::fill_n(saver.buffer.begin() + kGapCheckpoint / 2 - kGapMarker / 2, kGapMarker, 0.0f);
    auto saved = saver.save_checkpoint(
        {}, n == 2 ? IncrementalAudioSaver::StreamEnd::Finish : IncrementalAudioSaver::StreamEnd::Continue);
    if (!saved) throw std::runtime_error(saved.error());
    files.push_back(folder / kCheckpointsDirName / checkpoint_file_name(saver.checkpoint_count - 1));
  }
  return files;
}

// The record of a recording that wrote `count` 1-s checkpoints, all of them.
RecordingFacts written(std::uint32_t count) {
  RecordingFacts facts;
  facts.record.checkpoint_samples = kGapCheckpoint;
  facts.checkpoint_count = count;
  return facts;
}

long peak_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(RecoveryOfALongGap, SilenceInBoundedPiecesAndTheAudioAfterItInPlace) {
  TempDir dir;
  const auto folder = dir / "Gap_2025-03-07_14-05";
  auto files = three_checkpoints(folder);
  // Checkpoints 2 ... 3601 are lost: the third file is checkpoint 3602.
  const auto after = folder / kCheckpointsDirName / "audio_chunk_3602.mp4";
  fs::rename(files[2], after);
  files[2] = after;
  std::vector<FoundCheckpoint> found;
  for (const auto& file : files) found.push_back({file, true});

  // The parts: the silence is a few files, each no longer than a piece, listed as often
  // as the gap needs; an hour's gap and ten hours' take the same memory.
  auto pieces_of = [&](std::uint32_t lost, const fs::path& work) {
    std::vector<FoundCheckpoint> with_gap = found;
    with_gap[2].file = folder / kCheckpointsDirName / checkpoint_file_name(2 + lost);
    fs::rename(files[2], with_gap[2].file);
    files[2] = with_gap[2].file;
    fs::create_directories(work);
    return recovery_parts(with_gap, written(3 + lost), work);
  };
  const auto hour = pieces_of(3600, dir / "work-hour");
  ASSERT_TRUE(hour) << hour.error();
  EXPECT_EQ(hour->chunks, 3u);
  EXPECT_NEAR(hour->silent_seconds, 3600.0, 1024.0 / kGapRate);
  std::set<fs::path> rebuilt;
  for (const auto& part : hour->parts) {
    if (part.file.parent_path() != dir / "work-hour") continue;
    rebuilt.insert(part.file);
    EXPECT_LE(part.length.audio_packets, kRebuiltPiecePackets);
  }
  EXPECT_LE(rebuilt.size(), 2u) << "a full piece and what is left of the gap";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "work-hour"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(rebuilt.size()));

  // What ten hours cost beyond what ten minutes do (the peak also grows by what a run
  // frees, where an instrumented build holds freed memory back).
  long before = peak_kilobytes();
  ASSERT_TRUE(pieces_of(600, dir / "work-ten-minutes"));
  const long ten_minutes = peak_kilobytes() - before;
  before = peak_kilobytes();
  const auto ten_hours = pieces_of(36'000, dir / "work-ten-hours");
  ASSERT_TRUE(ten_hours) << ten_hours.error();
  EXPECT_NEAR(ten_hours->silent_seconds, 36'000.0, 1024.0 / kGapRate);
  EXPECT_LT(peak_kilobytes() - before, ten_minutes + 8 * 1024)
      << "ten hours of silence cost no more memory than ten minutes";

  // The whole recovery of the hour: the marker of the checkpoint after the gap plays an
  // hour later, in its place.
  pieces_of(3600, dir / "work-again");
  velmora::testing::write_file(folder / kCheckpointsDirName / "recovery.json",
                               core::dump_json(core::Json{{"sample_rate", 48'000},
                                                          {"checkpoint_samples", kGapCheckpoint},
                                                          {"unwritten_seconds", 0.0},
                                                          {"captured_samples", 3603 * kGapCheckpoint},
                                                          {"saved_samples", 3603 * kGapCheckpoint},
                                                          {"checkpoint_count", 3603}}));
  auto result = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->status, "success") << result->message;
  EXPECT_EQ(
      result->message,
      "Recovered 3 audio chunks; 3600.0 s are silence in the place of audio that is missing or could not be read");
  auto r = velmora::testing::run_process({testing::real_ffmpeg().string(), "-v", "error", "-ss", "3601", "-i",
                                          (folder / "audio.mp4").string(), "-f", "f32le", "-ac", "1", "-ar", "48000",
                                          "pipe:1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<float> tail(r.out.size() / sizeof(float));
  std::memcpy(tail.data(), r.out.data(), tail.size() * sizeof(float));
  std::vector<double> markers;
  for (const auto& run : testing::quiet_runs(tail, kGapRate * 30 / 1000)) {
    if (run.length <= kGapRate * 60 / 1000) markers.push_back(3601.0 + run.centre_seconds());
  }
  ASSERT_EQ(markers.size(), 1u) << "the marker of the checkpoint after the gap";
  EXPECT_NEAR(markers[0], 3602.5, 0.005);
}

}  // namespace
}  // namespace velmora::audio
