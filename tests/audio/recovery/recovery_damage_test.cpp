// Recovery of checkpoint sets that a crash or a disk damaged: a recording of tone with a
// short silent marker at 10 s and at 20 s, in 3-second checkpoints (the marker at 20 s
// lies after the damaged one), one checkpoint missing, cut short or overwritten. The
// recovered audio keeps every second in its place (its length and the markers within
// 50 ms of where they were played), keeps what decodes of a cut file, and says how much
// is silence.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "core/random.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

constexpr std::size_t kDamageRate = 48'000;
constexpr std::size_t kDamageCheckpoint = 3 * kDamageRate;
constexpr std::size_t kDamageRecorded = 22 * kDamageRate + kDamageRate / 2;  // 22.5 s: seven of 3 s and one of 1.5 s
constexpr double kRecordedSeconds = 22.5;
constexpr double kDamageTimeline = 0.05;  // how far a second may move

// The recording's checkpoints in `folder`/.checkpoints with the record the saver makes.
std::vector<fs::path> record_marked_checkpoints(const fs::path& folder) {
  const auto checkpoints = folder / kCheckpointsDirName;
  fs::create_directories(checkpoints);
  RecoveryRecord record;
  record.checkpoint_samples = kDamageCheckpoint;
  if (!create_recovery_record(checkpoints, record)) throw std::runtime_error("record");
  IncrementalSaverOptions options;
  options.samples_per_checkpoint = kDamageCheckpoint;
  IncrementalAudioSaver saver(folder, options);
  const auto played = testing::marker_tone(kDamageRecorded);
  std::vector<fs::path> files;
  for (std::size_t at = 0; at < kDamageRecorded; at += kDamageCheckpoint) {
    const std::size_t n = std::min(kDamageCheckpoint, kDamageRecorded - at);
    saver.buffer.assign(played.begin() + static_cast<std::ptrdiff_t>(at),
                        played.begin() + static_cast<std::ptrdiff_t>(at + n));
    const bool last = at + n == kDamageRecorded;
    auto saved = saver.save_checkpoint(
        {}, last ? IncrementalAudioSaver::StreamEnd::Finish : IncrementalAudioSaver::StreamEnd::Continue);
    if (!saved) throw std::runtime_error(saved.error());
    files.push_back(checkpoints / checkpoint_file_name(saver.checkpoint_count - 1));
  }
  return files;
}

void cut_to(const fs::path& file, double fraction) {
  fs::resize_file(file, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(file)) * fraction));
}
void overwrite(const fs::path& file, bool random) {
  const auto size = fs::file_size(file);
  std::string bytes(size, '\0');
  if (random) {
    auto noise = core::random_bytes(size);
    bytes.assign(noise.begin(), noise.end());
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The centres, in seconds, of the markers (quiet runs of 30 to 60 ms) in `samples`.
std::vector<double> markers(const std::vector<float>& samples) {
  std::vector<double> found;
  for (const auto& run : testing::quiet_runs(samples, kDamageRate * 30 / 1000)) {
    if (run.length <= kDamageRate * 60 / 1000) found.push_back(run.centre_seconds());
  }
  return found;
}

double rms(const std::vector<float>& samples, double from, double to) {
  const auto a = static_cast<std::size_t>(from * kDamageRate),
             b = std::min(samples.size(), static_cast<std::size_t>(to * kDamageRate));
  double sum = 0.0;
  for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

TEST(RecoveryOfDamagedCheckpoints, EverySecondKeepsItsPlaceAndWhatDecodesStays) {
  struct Case {
    const char* name;
    std::size_t damaged;                          // the checkpoint's number
    std::function<void(const fs::path&)> damage;  // none: left as it is
    double min_silent, max_silent;                // seconds of silence in its place
    double min_length, max_length;                // of the recovered audio
    double kept_until;                            // the tone plays in the damaged place up to here
  } cases[] = {
      {"whole set", 0, nullptr, 0.0, 0.0, kRecordedSeconds - kDamageTimeline, kRecordedSeconds + kDamageTimeline, 0.0},
      {"middle left out", 4, [](const fs::path& f) { fs::remove(f); }, 2.95, 3.05, kRecordedSeconds - kDamageTimeline,
       kRecordedSeconds + kDamageTimeline, 0.0},
      {"middle cut to 95 %", 4, [](const fs::path& f) { cut_to(f, 0.95); }, 0.05, 0.4,
       kRecordedSeconds - kDamageTimeline, kRecordedSeconds + kDamageTimeline, 14.5},
      {"middle cut to 50 %", 4, [](const fs::path& f) { cut_to(f, 0.5); }, 1.3, 1.7, kRecordedSeconds - kDamageTimeline,
       kRecordedSeconds + kDamageTimeline, 13.3},
      {"middle zeroed", 4, [](const fs::path& f) { overwrite(f, false); }, 2.95, 3.05,
       kRecordedSeconds - kDamageTimeline, kRecordedSeconds + kDamageTimeline, 0.0},
      {"middle random bytes", 4, [](const fs::path& f) { overwrite(f, true); }, 2.95, 3.05,
       kRecordedSeconds - kDamageTimeline, kRecordedSeconds + kDamageTimeline, 0.0},
      {"last left out (zeroed)", 7, [](const fs::path& f) { overwrite(f, false); }, 1.0, 1.6, 22.0, 22.6, 0.0},
      {"last cut to 50 %", 7, [](const fs::path& f) { cut_to(f, 0.5); }, 0.55, 0.95, kRecordedSeconds - kDamageTimeline,
       kRecordedSeconds + kDamageTimeline, 21.5},
  };
  TempDir recorded;
  const auto pristine = record_marked_checkpoints(recorded.path());
  ASSERT_EQ(pristine.size(), 8u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto folder = dir / "Damaged_2025-03-07_14-05";
    fs::create_directories(folder);
    fs::copy(recorded / kCheckpointsDirName, folder / kCheckpointsDirName);
    std::vector<fs::path> files;
    for (const auto& file : pristine) files.push_back(folder / kCheckpointsDirName / file.filename());
    if (c.damage) c.damage(files[c.damaged]);
    const auto damaged_bytes = fs::exists(files[c.damaged]) ? velmora::testing::read_file(files[c.damaged]) : "";

    auto result = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->status, "success") << result->message;
    EXPECT_GE(result->silent_seconds, c.min_silent) << result->message;
    EXPECT_LE(result->silent_seconds, c.max_silent) << result->message;
    if (c.damage) {
      EXPECT_NE(result->message.find(" are silence in the place of audio that is missing or could not be read"),
                std::string::npos)
          << result->message;
    } else {
      EXPECT_EQ(result->message, "Successfully recovered 8 audio chunks");
    }

    const auto decoded = testing::decode_mono_48k(folder / "audio.mp4");
    const double length = static_cast<double>(decoded.size()) / kDamageRate;
    EXPECT_GE(length, c.min_length);
    EXPECT_LE(length, c.max_length);
    const auto found = markers(decoded);
    ASSERT_EQ(found.size(), 2u) << "markers at 10 s and 20 s";
    EXPECT_NEAR(found[0], 10.02, kDamageTimeline);
    EXPECT_NEAR(found[1], 20.02, kDamageTimeline);  // after the damage
    const double place = 3.0 * static_cast<double>(c.damaged);
    if (c.kept_until > place) {
      EXPECT_GT(rms(decoded, place + 0.1, c.kept_until), 0.15) << "what decodes of the cut file plays";
    }
    // The damaged file stays as it was, for another try.
    if (c.damage && fs::exists(files[c.damaged])) {
      EXPECT_EQ(velmora::testing::read_file(files[c.damaged]), damaged_bytes);
      EXPECT_EQ(result->unreadable_chunk_count, 1u);
    }
    EXPECT_TRUE(testing::temporaries_in(folder / kCheckpointsDirName).empty());
  }
}

}  // namespace
}  // namespace velmora::audio
