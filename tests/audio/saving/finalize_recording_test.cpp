#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "audio/saving/finalisation.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;

constexpr std::size_t kWindow = 2'400;  // 50 ms at 48 kHz

struct FinalizedRecording {
  explicit FinalizedRecording(const fs::path& base, std::string name, std::size_t samples_per_checkpoint,
                     ffmpeg::FfmpegFinder finder = testing::real_ffmpeg_finder(), bool auto_save = true)
      : saver(core::system_clock(), options(samples_per_checkpoint, std::move(finder))) {
    app.events = events;
    auto init = saver.init_meeting_folder(base, name, auto_save);
    if (!init) throw std::runtime_error(init.error());
    saver.meeting_name.set(name);
    sender = saver.take_chunk_sender();
    state->start();
    if (!saver.start_saver_task({}, state, auto_save)) throw std::runtime_error("task");
  }
  static IncrementalSaverOptions options(std::size_t n, ffmpeg::FfmpegFinder finder) {
    IncrementalSaverOptions o;
    o.samples_per_checkpoint = n;
    o.finder = std::move(finder);
    return o;
  }
  void send_windows(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!sender.send(AudioChunk{testing::tone(kWindow, sent * kWindow)})) throw std::runtime_error("send");
      ++sent;
    }
  }
  // What the stop does before finalising: the pipeline ends, which closes the channel.
  SaveOutcome stop(std::optional<double> duration = std::nullopt) {
    sender.close();
    return save_recording_with_transcripts(saver, app, duration);
  }
  fs::path folder() const { return *saver.meeting_folder.get(); }

  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  core::AppHandle app;
  RecordingSaver saver;
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>();
  core::Sender<AudioChunk> sender;
  std::size_t sent = 0;
};

core::Json read_json_file(const fs::path& p) {
  auto doc = core::parse_json(velmora::testing::read_file(p));
  if (!doc) throw std::runtime_error(doc.error().message);
  return *doc;
}

TEST(FinalizeRecording, ProducesTheFinishedMeetingFolder) {
  TempDir dir;
  // 1 s checkpoints; 2.5 s of audio: two full checkpoints and a half one at the stop.
  FinalizedRecording rec(dir.path(), "Bob's sync", 48'000);
  {
    std::lock_guard lock(rec.saver.transcript_history->mutex);
    rec.saver.transcript_history->segments.push_back({"seg_0", "Hello", 0.1, 1.9, 1.8, "14:05:43", 0.85f, 0});
  }
  rec.send_windows(50);
  auto outcome = rec.stop(2.9);  // the wall time: audio came 0.4 s late
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
  auto folder = rec.folder();
  EXPECT_EQ(outcome.text, (folder / "audio.mp4").string());
  EXPECT_TRUE(folder.filename().string().starts_with("Bob's sync_"));

  auto seconds = testing::probe_duration(folder / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 2.5, 0.1);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));

  auto meta = read_json_file(folder / "metadata.json");
  EXPECT_EQ(meta["status"], "completed");
  EXPECT_EQ(meta["duration_seconds"], 2.5);  // what audio.mp4 plays
  EXPECT_TRUE(meta["completed_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(meta["meeting_name"], "Bob's sync");
  EXPECT_EQ(velmora::testing::temporaries_in(folder), std::vector<std::string>{});

  auto transcripts = read_json_file(folder / "transcripts.json");
  EXPECT_EQ(transcripts["total_segments"], 1);
  EXPECT_EQ(transcripts["segments"][0]["confidence"], 0.8500000238418579);
  EXPECT_TRUE(rec.saver.transcript_history->segments.empty());

  // What the program wrote into the folder is its user's only.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  for (const char* name : {"audio.mp4", "metadata.json", "transcripts.json"}) {
    EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }

  auto saved = rec.events->events_named("recording-saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].window);
  EXPECT_EQ(core::dump_json(saved[0].payload),
            core::dump_json(core::Json{{"audio_file", (folder / "audio.mp4").string()},
                                       {"meeting_folder", folder.string()},
                                       {"meeting_name", "Bob's sync"},
                                       {"transcript_file", (folder / "transcripts.json").string()}}));
}

TEST(FinalizeRecording, WindowsQueuedWhileACheckpointEncodesAreNotLost) {
  TempDir dir;
  // The windows arrive far faster than the encoder runs, so when the stop comes most of
  // them still wait in the channel behind a checkpoint in progress.
  FinalizedRecording rec(dir.path(), "Burst", 4 * 48'000);
  rec.send_windows(20 * 11);  // 11 s: two full 4 s checkpoints and 3 s at the end
  auto outcome = rec.stop();
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
  auto seconds = testing::probe_duration(rec.folder() / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 11.0, 0.1);
}

TEST(FinalizeRecording, AFailedCheckpointIsRetriedAndNothingIsLost) {
  TempDir dir;
  // The first checkpoint cannot be written (a file stands where the checkpoints' folder
  // was); the next window retries it, with what has come since, once the way is clear.
  FinalizedRecording rec(dir.path(), "Retried", 48'000);
  const auto checkpoints = rec.folder() / ".checkpoints";
  fs::remove_all(checkpoints);
  velmora::testing::write_file(checkpoints, "in the way");
  rec.send_windows(20);  // 1 s: the first checkpoint is due, and fails
  auto shared = rec.saver.checkpoint_saver.get();
  ASSERT_TRUE(velmora::testing::eventually([&] {
    std::lock_guard lock(shared->mutex);
    return shared->saver.unsaved_samples() == 20 * kWindow;
  }));
  EXPECT_EQ(shared->saver.checkpoint_count, 0u);
  fs::remove(checkpoints);
  fs::create_directories(checkpoints);
  rec.send_windows(30);  // 2.5 s in all
  auto outcome = rec.stop();
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
  auto seconds = testing::probe_duration(rec.folder() / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_DOUBLE_EQ(*seconds, 2.5);
}

TEST(FinalizeRecording, ShortRecordingBecomesOneCheckpoint) {
  TempDir dir;
  FinalizedRecording rec(dir.path(), "Short", 48'000);
  ASSERT_TRUE(rec.sender.send(AudioChunk{std::vector<float>{0.25f}}));  // a single sample
  auto outcome = rec.stop();
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;
  EXPECT_TRUE(fs::exists(rec.folder() / "audio.mp4"));
  // No live transcript: empty segments; the duration is the one sample's.
  EXPECT_EQ(read_json_file(rec.folder() / "transcripts.json")["total_segments"], 0);
  EXPECT_EQ(read_json_file(rec.folder() / "metadata.json")["duration_seconds"], 1.0 / 48'000);
}

// The duration is the saved audio's, whatever the recording's clock or its live
// transcript say (a segment's end can lie past the audio's).
TEST(FinalizeRecording, DurationIsTheSavedAudios) {
  TempDir dir;
  FinalizedRecording rec(dir.path(), "Live", 48'000);
  {
    std::lock_guard lock(rec.saver.transcript_history->mutex);
    rec.saver.transcript_history->segments.push_back({"seg_1", "b", 2.0, 7.25, 5.25, "", 0.9f, 1});
  }
  rec.send_windows(20);
  ASSERT_EQ(rec.stop().kind, SaveOutcome::Kind::Saved);
  EXPECT_EQ(read_json_file(rec.folder() / "metadata.json")["duration_seconds"], 1.0);
}

TEST(FinalizeRecording, AutoSaveOffWritesNothing) {
  TempDir dir;
  FinalizedRecording rec(dir.path(), "Transcripts only", 48'000, testing::real_ffmpeg_finder(), /*auto_save=*/false);
  rec.send_windows(10);
  auto before = velmora::testing::read_file(rec.folder() / "metadata.json");
  auto outcome = rec.stop(1.0);
  EXPECT_EQ(outcome.kind, SaveOutcome::Kind::NotSaved);
  EXPECT_EQ(velmora::testing::read_file(rec.folder() / "metadata.json"), before);
  EXPECT_FALSE(fs::exists(rec.folder() / "transcripts.json"));
  EXPECT_TRUE(rec.events->events_named("recording-saved").empty());
}

TEST(FinalizeRecording, FailuresLeaveTheCheckpointsForRecovery) {
  struct Case {
    const char* name;
    bool delete_first_checkpoint;
    bool no_ffmpeg_at_merge;
    const char* failure;
    bool list_left;
  } cases[] = {
      {"missing", true, false, "Failed to finalize audio: Checkpoint file missing: ", false},
      {"no ffmpeg", false, true,
       "Failed to finalize audio: FFmpeg not found. Please install FFmpeg to finalize recordings.", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The checkpoints need no ffmpeg; without one the join fails.
    auto finder = c.no_ffmpeg_at_merge ? ffmpeg::fixed_finder(std::nullopt) : testing::real_ffmpeg_finder();
    FinalizedRecording rec(dir.path(), c.name, 48'000, finder);
    rec.send_windows(20);  // exactly one checkpoint; the stop writes what the encoder holds back
    auto checkpoints = rec.folder() / ".checkpoints";
    auto shared = rec.saver.checkpoint_saver.get();
    rec.sender.close();
    ASSERT_TRUE(rec.saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + 60s));
    ASSERT_EQ(shared->saver.checkpoint_count, 1u);
    ASSERT_TRUE(shared->saver.buffer.empty());
    if (c.delete_first_checkpoint) fs::remove(checkpoints / "audio_chunk_000.mp4");

    auto outcome = rec.stop(1.0);
    ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Failed) << c.name;
    EXPECT_TRUE(outcome.text.starts_with(c.failure)) << outcome.text;
    EXPECT_EQ(fs::exists(checkpoints / "concat_list.txt"), c.list_left) << c.name;
    EXPECT_FALSE(fs::exists(rec.folder() / "audio.mp4")) << c.name;
    EXPECT_EQ(read_json_file(rec.folder() / "metadata.json")["status"], "recording") << c.name;
    EXPECT_TRUE(rec.events->events_named("recording-saved").empty()) << c.name;
    // What the stop is told: the checkpoints left (the last one written at the stop).
    ASSERT_TRUE(outcome.unsaved) << c.name;
    std::vector<std::string> kept;
    for (const auto& k : outcome.unsaved->kept) kept.push_back(k.file);
    const std::vector<std::string> left = c.delete_first_checkpoint
                                              ? std::vector<std::string>{"audio_chunk_001.mp4"}
                                              : std::vector<std::string>{"audio_chunk_000.mp4", "audio_chunk_001.mp4"};
    EXPECT_EQ(kept, left) << c.name;
    ASSERT_TRUE(outcome.unsaved->unwritten_seconds);
    EXPECT_NEAR(*outcome.unsaved->unwritten_seconds + outcome.unsaved->kept_seconds, 1.0, 1e-9) << c.name;
  }
}

// A folder that cannot be completed after the join keeps its checkpoints beside the
// whole audio.mp4: the finalisation removes them only once metadata.json says that the
// meeting is finished, so a recovery has them whatever happens in between.
TEST(FinalizeRecording, CheckpointsStayUntilTheFolderSaysItIsFinished) {
  struct Case {
    const char* name;
    const char* refused;  // the file that cannot be written (a folder in its place)
    const char* failure;
  } cases[] = {
      {"transcripts.json", "transcripts.json", "Failed to save transcripts: "},
      {"metadata.json", "metadata.json", "Failed to update metadata: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FinalizedRecording rec(dir.path(), c.name, 24'000);
    rec.send_windows(30);  // 1.5 s
    const fs::path before = rec.folder() / c.refused;
    if (fs::exists(before)) fs::rename(before, rec.folder() / "aside.json");
    velmora::testing::write_file(before / "in the way", "x");
    auto outcome = rec.stop(1.5);
    ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Failed);
    EXPECT_TRUE(outcome.text.starts_with(c.failure)) << outcome.text;
    EXPECT_FALSE(outcome.unsaved) << "the audio is in audio.mp4";
    auto seconds = testing::probe_duration(rec.folder() / "audio.mp4");
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 1.5, 1e-6);
    for (const char* checkpoint : {"audio_chunk_000.mp4", "audio_chunk_001.mp4", "audio_chunk_002.mp4"}) {
      EXPECT_TRUE(fs::exists(rec.folder() / ".checkpoints" / checkpoint)) << checkpoint;
    }
  }
}

TEST(FinalizeRecording, ExistingAudioFileIsReplaced) {
  TempDir dir;
  FinalizedRecording rec(dir.path(), "Replace", 48'000);
  velmora::testing::write_file(rec.folder() / "audio.mp4", "stale");
  rec.send_windows(30);
  ASSERT_EQ(rec.stop().kind, SaveOutcome::Kind::Saved);
  auto seconds = testing::probe_duration(rec.folder() / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 1.5, 0.1);
}

TEST(FinalizeRecording, AbandonedWaitEndsWithAFailure) {
  TempDir dir;
  FinalizedRecording rec(dir.path(), "Abandoned", 48'000);
  rec.send_windows(5);
  // The stop gives up at once while the saver still holds the channel open.
  auto shared = rec.saver.checkpoint_saver.get();
  std::unique_lock held(shared->mutex);
  FinalisationLimits limits;
  limits.saver_end_wait = 50ms;
  limits.deadline = std::chrono::steady_clock::now() + 200ms;
  auto outcome = stop_and_save(rec.saver, rec.app, 1.0, limits);
  EXPECT_EQ(outcome.kind, SaveOutcome::Kind::Failed);
  EXPECT_EQ(outcome.text, "Failed to finalize audio: gave up waiting for the audio saver");
  held.unlock();
  rec.sender.close();
}

}  // namespace
}  // namespace velmora::audio
