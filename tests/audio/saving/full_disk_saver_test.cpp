// A recording whose checkpoints cannot be written for a while (a full disk): the real
// saver task, encoder and finalisation, with a stand-in for the file writer that finds
// the disk full on the writes a case names and writes the real file otherwise. What the
// meeting folder then holds (which checkpoint files, in which order, of which lengths,
// and the joined audio against what was played), what the user was told, and what the
// stop says it could not save.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ffmpeg/mp4_writer.h"
#include "audio/ffmpeg/probe.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;

constexpr std::size_t kFullDiskWindow = 2'400;                       // 50 ms, as the pipeline sends them
constexpr std::size_t kFullDiskCheckpoint = 10 * kFullDiskWindow;   // 0.5 s
constexpr std::size_t kFullDiskWindows = 55;                         // 2.75 s: tries at 10, 20, ... 50
constexpr double kFullDiskSeconds = kFullDiskWindows * kFullDiskWindow / 48'000.0;

std::string chunk(int n) { return checkpoint_file_name(static_cast<std::uint32_t>(n)); }

struct FullDiskCase {
  const char* name;
  std::function<bool(int)> full;
  std::size_t max_unsaved;
  std::vector<std::string> attempts;  // the files tried, in order, the stop's included
  std::vector<double> files;          // seconds of each checkpoint left on disk (none after a join)
  bool saved;
  std::vector<SavingNotice::Kind> told;
  bool save_failed_reported;
};

// The case's recording: the tone in 50 ms windows through the saver task, then the stop's
// finalisation, handed the recording's wall time (longer than the audio).
struct FullDiskRecording {
  explicit FullDiskRecording(const FullDiskCase& c) : disk(c.full) {
    app.events = events;
    IncrementalSaverOptions options;
    options.samples_per_checkpoint = kFullDiskCheckpoint;
    options.max_unsaved_samples = c.max_unsaved;
    options.finder = testing::real_ffmpeg_finder();
    options.write_file = disk.writer();
    saver = std::make_unique<RecordingSaver>(core::system_clock(), options);
    if (!saver->init_meeting_folder(dir.path(), "Full disk", true)) throw std::runtime_error("folder");
    folder = *saver->meeting_folder.get();
    saver->saving_notices.set([this](const SavingNotice& notice) {
      std::lock_guard lock(mutex);
      told.push_back(notice);
    });
    state->error_callback.set([this](AudioErrorKind kind) {
      std::lock_guard lock(mutex);
      reported.push_back(kind);
    });
    state->policy_stop_callback.set([this] {
      std::lock_guard lock(mutex);
      ++policy_stops;
    });
    state->start();
  }

  SaveOutcome record_and_stop() {
    auto sender = saver->take_chunk_sender();
    if (!saver->start_saver_task({}, state, true)) throw std::runtime_error("task");
    for (std::size_t i = 0; i < kFullDiskWindows; ++i) {
      if (!sender.send(AudioChunk{testing::tone(kFullDiskWindow, i * kFullDiskWindow)})) throw std::runtime_error("send");
    }
    sender.close();
    if (!saver->wait_for_saver_task_end(std::chrono::steady_clock::now() + velmora::testing::scaled(60s))) {
      throw std::runtime_error("the saver task did not end");
    }
    return save_recording_with_transcripts(*saver, app, kFullDiskSeconds + 1.5);
  }

  std::vector<SavingNotice::Kind> told_kinds() {
    std::lock_guard lock(mutex);
    std::vector<SavingNotice::Kind> kinds;
    for (const auto& notice : told) kinds.push_back(notice.kind);
    return kinds;
  }

  TempDir dir;
  testing::DiskStandIn disk;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  core::AppHandle app;
  std::unique_ptr<RecordingSaver> saver;
  fs::path folder;
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>();
  std::mutex mutex;
  std::vector<SavingNotice> told;
  std::vector<AudioErrorKind> reported;
  int policy_stops = 0;
};

// The checkpoint files on disk, in number order, with their stated lengths in seconds.
std::vector<double> checkpoint_seconds_on_disk(const fs::path& checkpoints) {
  std::vector<double> out;
  for (const auto& kept : list_kept_checkpoints(checkpoints)) out.push_back(kept.seconds);
  return out;
}

// The root-mean-square difference between `file` decoded and the tone that was played,
// away from the ends (the encoder's first and last frame); large when any part of the
// audio is missing, doubled or out of place.
double difference_from_the_tone(const fs::path& file, std::size_t played) {
  auto decoded = testing::decode_samples(file);
  if (decoded.size() < played) return 1.0;
  auto tone = testing::tone(played);
  double sum = 0.0;
  for (std::size_t i = 2'048; i + 2'048 < played; ++i) sum += (decoded[i] - tone[i]) * (decoded[i] - tone[i]);
  return std::sqrt(sum / static_cast<double>(played - 4'096));
}

TEST(FullDiskSaver, WhatTheFolderKeepsAndWhatTheStopSays) {
  const double h = 0.5;  // a checkpoint's seconds
  const std::size_t no_bound = kMaxUnsavedSamples;
  const FullDiskCase cases[] = {
      {.name = "the disk is full for one try",
       .full = [](int call) { return call == 2; },
       .max_unsaved = no_bound,
       .attempts = {chunk(0), chunk(1), chunk(1), chunk(2), chunk(3), chunk(4), chunk(5)},
       .files = {},
       .saved = true,
       .told = {SavingNotice::Kind::Failing, SavingNotice::Kind::Resumed},
       .save_failed_reported = false},
      {.name = "the disk is full for three tries",
       .full = [](int call) { return call >= 2 && call <= 4; },
       .max_unsaved = no_bound,
       .attempts = {chunk(0), chunk(1), chunk(1), chunk(1), chunk(1), chunk(2), chunk(3), chunk(4), chunk(5)},
       .files = {},
       .saved = true,
       .told = {SavingNotice::Kind::Failing, SavingNotice::Kind::Resumed},
       .save_failed_reported = false},
      {.name = "the disk stays full until the bound",
       .full = [](int call) { return call >= 2; },
       .max_unsaved = 25 * kFullDiskWindow,  // reached at the try of window 40
       .attempts = {chunk(0), chunk(1), chunk(1), chunk(1), chunk(1), chunk(1)},
       .files = {h},
       .saved = false,
       .told = {SavingNotice::Kind::Failing},
       .save_failed_reported = true},
      {.name = "the disk fills for the stop's last write",
       .full = [](int call) { return call == 6; },
       .max_unsaved = no_bound,
       .attempts = {chunk(0), chunk(1), chunk(2), chunk(3), chunk(4), chunk(5)},
       .files = {h, h, h, h, h},
       .saved = false,
       .told = {},
       .save_failed_reported = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FullDiskRecording rec(c);
    const auto outcome = rec.record_and_stop();
    EXPECT_EQ(rec.disk.attempts(), c.attempts);
    EXPECT_EQ(rec.told_kinds(), c.told);
    EXPECT_EQ(rec.reported.size(), c.save_failed_reported ? 1u : 0u);
    EXPECT_EQ(rec.policy_stops, c.save_failed_reported ? 1 : 0);
    EXPECT_EQ(rec.state->is_recording.load(), !c.save_failed_reported);
    const auto checkpoints = rec.folder / ".checkpoints";
    const auto metadata = core::parse_json(velmora::testing::read_file(rec.folder / "metadata.json")).value();

    if (c.saved) {
      ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
      EXPECT_FALSE(outcome.unsaved);
      EXPECT_FALSE(fs::exists(checkpoints));
      // Every sample, once and in its place, and the length said is the audio's.
      auto length = ffmpeg::read_media_length(rec.folder / "audio.mp4");
      ASSERT_TRUE(length) << length.error();
      EXPECT_DOUBLE_EQ(length->seconds, kFullDiskSeconds);
      EXPECT_LT(difference_from_the_tone(rec.folder / "audio.mp4", kFullDiskWindows * kFullDiskWindow), 0.002);
      EXPECT_EQ(metadata["status"], "completed");
      EXPECT_DOUBLE_EQ(metadata["duration_seconds"].get<double>(), kFullDiskSeconds);
      continue;
    }
    ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text, "Failed to finalize audio: Failed to write " + (checkpoints / c.attempts.back()).string() +
                                ": No space left on device");
    // Left for the recovery as it was: the files written, the folder not completed.
    EXPECT_FALSE(fs::exists(rec.folder / "audio.mp4"));
    EXPECT_EQ(metadata["status"], "recording");
    const auto on_disk = checkpoint_seconds_on_disk(checkpoints);
    ASSERT_EQ(on_disk.size(), c.files.size());
    for (std::size_t i = 0; i < on_disk.size(); ++i) EXPECT_NEAR(on_disk[i], c.files[i], 0.07) << chunk(int(i));
    ASSERT_TRUE(outcome.unsaved);
    EXPECT_EQ(outcome.unsaved->checkpoints_dir, checkpoints);
    ASSERT_EQ(outcome.unsaved->kept.size(), c.files.size());
    double kept = 0.0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(outcome.unsaved->kept[i].file, chunk(int(i)));
      EXPECT_DOUBLE_EQ(outcome.unsaved->kept[i].seconds, on_disk[i]);
      kept += on_disk[i];
    }
    EXPECT_DOUBLE_EQ(outcome.unsaved->kept_seconds, kept);
    ASSERT_TRUE(outcome.unsaved->unwritten_seconds);
    // What was played is on disk or said to be lost.
    EXPECT_NEAR(*outcome.unsaved->unwritten_seconds + kept, kFullDiskSeconds, 1e-9);
    // And the recovery, whenever it runs, will say so too.
    auto record = read_recovery_record(checkpoints);
    ASSERT_TRUE(record);
    EXPECT_DOUBLE_EQ(record->unwritten_seconds, *outcome.unsaved->unwritten_seconds);
  }
}

}  // namespace
}  // namespace velmora::audio
