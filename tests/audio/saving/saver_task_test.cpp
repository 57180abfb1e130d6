#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/saving/checkpoint_recovery.h"
#include "audio/saving/recording_saver.h"
#include "audio/saving/saver_test_support.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempDir;

constexpr std::size_t kTaskWindow = 2'400;
// 2025-03-07 14:05:42.250 UTC
const auto kTaskStart = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741356342250));

IncrementalSaverOptions small_checkpoints(std::size_t samples, ffmpeg::FfmpegFinder finder) {
  IncrementalSaverOptions o;
  o.samples_per_checkpoint = samples;
  o.finder = std::move(finder);
  return o;
}

std::shared_ptr<RecordingState> running_state() {
  auto state = std::make_shared<RecordingState>();
  state->start();
  return state;
}

bool wait_until_ended(RecordingSaver& saver) { return saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + 60s); }

TEST(SaverTask, InitWritesFolderSaverAndFirstMetadata) {
  TempDir dir;
  auto clock = std::make_shared<core::FakeClock>(kTaskStart);
  RecordingSaver saver(clock);
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Bob's sync", true));
  auto folder = saver.meeting_folder.get();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir / "Recordings/Bob's sync_2025-03-07_14-05");
  auto shared = saver.checkpoint_saver.get();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->saver.checkpoints_dir, *folder / ".checkpoints");
  EXPECT_EQ(shared->saver.samples_per_checkpoint, 1'440'000u);
  EXPECT_GE(shared->saver.buffer.capacity(), 1'440'000u);

  auto doc = core::parse_json(velmora::testing::read_file(*folder / "metadata.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["meeting_name"], "Bob's sync");
  EXPECT_EQ((*doc)["created_at"], "2025-03-07T14:05:42.250+00:00");
  EXPECT_EQ((*doc)["audio_file"], "audio.mp4");
  EXPECT_EQ((*doc)["status"], "recording");
  EXPECT_TRUE((*doc)["completed_at"].is_null());
  EXPECT_EQ(saver.metadata.get()->status, "recording");
}

TEST(SaverTask, InitWithoutAutoSaveMakesNoCheckpointsOrSaver) {
  TempDir dir;
  RecordingSaver saver(std::make_shared<core::FakeClock>(kTaskStart));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Notes", false));
  auto folder = *saver.meeting_folder.get();
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  EXPECT_FALSE(saver.checkpoint_saver.get());
  auto doc = core::parse_json(velmora::testing::read_file(folder / "metadata.json"));
  EXPECT_EQ((*doc)["audio_file"], "");
}

TEST(SaverTask, TwoRecordingsWithTheSameNameInOneMinuteKeepTheirOwnFiles) {
  TempDir dir;
  auto clock = std::make_shared<core::FakeClock>(kTaskStart);
  RecordingSaver first(clock, small_checkpoints(kTaskWindow, testing::real_ffmpeg_finder()));
  RecordingSaver second(clock, small_checkpoints(kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(first.init_meeting_folder(dir.path(), "Standup", true));
  clock->advance(20s);
  ASSERT_TRUE(second.init_meeting_folder(dir.path(), "Standup", true));
  auto a = *first.meeting_folder.get(), b = *second.meeting_folder.get();
  ASSERT_NE(a, b);
  EXPECT_EQ(core::parse_json(velmora::testing::read_file(a / "metadata.json"))->at("created_at"),
            "2025-03-07T14:05:42.250+00:00");
  for (auto* saver : {&first, &second}) {
    auto shared = saver->checkpoint_saver.get();
    shared->saver.buffer = testing::tone(kTaskWindow);
    auto saved = shared->saver.save_checkpoint();
    EXPECT_TRUE(saved) << saved.error();  // both start at audio_chunk_000.mp4 without clashing
  }
}

TEST(SaverTask, WritesACheckpointAtEachFullBuffer) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(4 * kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Task", true));
  auto sender = saver.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_saver_task(return_tx, running_state(), true));
  EXPECT_FALSE(saver.start_saver_task(return_tx, running_state(), true));
  return_tx.close();

  // 9 windows: two checkpoints of exactly 4 windows, one window left in the buffer.
  for (std::size_t i = 0; i < 9; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow, i * kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));

  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 2u);
  EXPECT_EQ(shared->saver.buffer.size(), kTaskWindow);
  auto dir_cp = shared->saver.checkpoints_dir;
  for (auto name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"}) {
    auto seconds = testing::probe_duration(dir_cp / name);
    ASSERT_TRUE(seconds) << name;
    EXPECT_NEAR(*seconds, 0.2, 0.05);
  }
  EXPECT_FALSE(fs::exists(dir_cp / "audio_chunk_002.mp4"));

  // Every window's storage came back, emptied, for reuse.
  std::size_t returned = 0;
  while (auto v = return_rx.try_recv()) {
    EXPECT_TRUE(v->empty());
    EXPECT_GE(v->capacity(), kTaskWindow);
    ++returned;
  }
  EXPECT_EQ(returned, 9u);
}

TEST(SaverTask, ChunkAfterTheFlagWentFalseIsDroppedAndTheTaskEnds) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(100 * kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Flag", true));
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, running_state(), true));
  ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  auto shared = saver.checkpoint_saver.get();
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->saver.buffer.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  saver.recording_flag->set(false);
  ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  ASSERT_TRUE(wait_until_ended(saver));  // the channel is still open: the flag ended it
  EXPECT_EQ(shared->saver.buffer.size(), kTaskWindow);
}

TEST(SaverTask, FailedCheckpointReportsOnceAndKeepsTheSamples) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(2 * kTaskWindow, ffmpeg::fixed_finder(std::nullopt)));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Broken", true));
  auto state = running_state();
  std::vector<AudioErrorKind> reported;
  state->error_callback.set([&](AudioErrorKind k) { reported.push_back(k); });
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, state, true));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));

  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 0u);
  EXPECT_EQ(shared->saver.buffer.size(), 5 * kTaskWindow);  // every attempt kept what it had
  EXPECT_EQ(reported, std::vector<AudioErrorKind>{AudioErrorKind::SaveFailed});
  EXPECT_FALSE(state->is_recording.load());  // SaveFailed stops the recording
}

TEST(SaverTask, FailedEncodeLeavesNoBrokenCheckpointSoTheRetryWorks) {
  TempDir dir;
  fs::create_directories(dir / ".checkpoints");
  IncrementalAudioSaver saver(dir.path(), small_checkpoints(48'000, testing::ffmpeg_cut_short_once(dir.path())));
  auto first = dir / ".checkpoints/audio_chunk_000.mp4";
  saver.buffer = testing::tone(48'000);
  ASSERT_FALSE(saver.save_checkpoint());  // cut off part-way through its output
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(saver.checkpoint_count, 0u);

  auto retried = saver.save_checkpoint();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(saver.checkpoint_count, 1u);
  auto seconds = testing::probe_duration(first);
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 1.0, 0.05);

  // A file that was there before a failed encode is left exactly as it was.
  auto taken = dir / ".checkpoints/audio_chunk_001.mp4";
  velmora::testing::write_file(taken, "not ours");
  EXPECT_FALSE(saver.save_checkpoint());
  EXPECT_EQ(velmora::testing::read_file(taken), "not ours");
  EXPECT_EQ(saver.checkpoint_count, 1u);
}

TEST(SaverTask, WithoutSavingChunksOnlyReturnTheirStorage) {
  TempDir dir;
  RecordingSaver saver;
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Off", false));
  auto sender = saver.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_saver_task(std::move(return_tx), running_state(), false));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));
  EXPECT_EQ(return_rx.size(), 3u);
}

// The seconds of audio in the checkpoints written so far, as ffprobe reads them.
double checkpointed_seconds(const IncrementalAudioSaver& saver) {
  double total = 0.0;
  for (std::uint32_t i = 0; i < saver.checkpoint_count; ++i) {
    total += testing::probe_duration(saver.checkpoints_dir / checkpoint_file_name(i)).value_or(-100.0);
  }
  return total;
}

// The exit's checkpoint while the task is busy with a slow encode and windows queue up
// behind it: every queued window and the buffer end up in checkpoints (a full one as
// usual, the rest as one more), nothing is saved afterwards, and the recovery joins them
// into the whole audio.
TEST(SaverTask, ExitCheckpointSavesTheQueueAndTheBufferThenNothingMore) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(4 * kTaskWindow, testing::ffmpeg_slowed(dir.path(), "0.5")));
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Exit", true));
  auto sender = saver.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_saver_task(std::move(return_tx), running_state(), true));

  // 11 windows: the first 4 start a slow encode, the rest wait in the channel.
  for (std::size_t i = 0; i < 11; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow, i * kTaskWindow)}));
  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s));

  auto shared = saver.checkpoint_saver.get();
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->saver.checkpoint_count, 3u);  // 4 + 4 windows, then the 3 left
    EXPECT_TRUE(shared->saver.buffer.empty());
    EXPECT_NEAR(checkpointed_seconds(shared->saver), 11 * 0.05, 0.08);
  }
  // Afterwards windows are taken and dropped: no half-written checkpoint at the exit.
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  for (int i = 0; i < 3000 && return_rx.size() < 16; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(return_rx.size(), 16u);
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->saver.checkpoint_count, 3u);
    EXPECT_TRUE(shared->saver.buffer.empty());
  }
  EXPECT_FALSE(saver.wait_for_saver_task_end(std::chrono::steady_clock::now()));  // still there until the end

  const auto folder = *saver.meeting_folder.get();
  auto recovered = recover_audio_from_checkpoints(folder, 48'000, testing::real_ffmpeg_finder());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(recovered->status, "success") << recovered->message;
  auto seconds = testing::probe_duration(folder / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 11 * 0.05, 0.08);
}

// Without a running task the exit writes the buffer itself; once the finalisation has the
// saver, or without saved audio, it leaves everything alone.
TEST(SaverTask, ExitCheckpointWithoutATask) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(100 * kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Ended", true));
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, running_state(), true));
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();  // the pipeline has ended: the task drains and ends
  ASSERT_TRUE(wait_until_ended(saver));

  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s));
  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 1u);
  EXPECT_TRUE(shared->saver.buffer.empty());
  EXPECT_NEAR(checkpointed_seconds(shared->saver), 0.15, 0.05);

  // The finalisation's turn: nothing more from the exit.
  shared->saver.buffer = testing::tone(kTaskWindow);
  saver.recording_flag->set(false);
  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s));
  EXPECT_EQ(shared->saver.checkpoint_count, 1u);
  EXPECT_EQ(shared->saver.buffer.size(), kTaskWindow);

  RecordingSaver unsaved;
  ASSERT_TRUE(unsaved.init_meeting_folder(dir / "off", "Off", false));
  ASSERT_TRUE(unsaved.start_saver_task({}, running_state(), false));
  EXPECT_TRUE(unsaved.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s));
}

TEST(SaverTask, SaveCheckpointOfAnEmptyBufferWritesNothing) {
  TempDir dir;
  fs::create_directories(dir / ".checkpoints");
  IncrementalAudioSaver saver(dir.path(), small_checkpoints(10, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.save_checkpoint());
  EXPECT_EQ(saver.checkpoint_count, 0u);
  EXPECT_TRUE(fs::is_empty(dir / ".checkpoints"));
  EXPECT_EQ(checkpoint_file_name(7), "audio_chunk_007.mp4");
  EXPECT_EQ(checkpoint_file_name(1000), "audio_chunk_1000.mp4");
}

}  // namespace
}  // namespace velmora::audio
