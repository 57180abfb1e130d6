#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "audio/ffmpeg/probe.h"
#include "audio/log_capture.h"
#include "audio/recovery/checkpoint_recovery.h"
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

constexpr std::size_t kTaskWindow = 2'400;
// 2025-03-07 14:05:42.250 UTC
const auto kTaskStart = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741356342250));

IncrementalSaverOptions small_checkpoints(std::size_t samples, ffmpeg::FfmpegFinder finder) {
  IncrementalSaverOptions o;
  o.samples_per_checkpoint = samples;
  o.finder = std::move(finder);
  return o;
}

bool wait_until_ended(RecordingSaver& saver) { return saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + 60s); }

// The samples in the checkpoint files written so far, as their indexes state them.
std::int64_t checkpointed_samples(const IncrementalAudioSaver& saver) {
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < saver.checkpoint_count; ++i) {
    auto length = ffmpeg::read_media_length(saver.checkpoints_dir / checkpoint_file_name(i));
    total += length ? std::llround(length->seconds * 48'000) : -1'000'000;
  }
  return total;
}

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
  ASSERT_TRUE(saver.start_saver_task(return_tx, testing::running_recording_state(), true));
  EXPECT_FALSE(saver.start_saver_task(return_tx, testing::running_recording_state(), true));
  return_tx.close();

  // 9 windows: two checkpoints of exactly 4 windows, one window left in the buffer.
  for (std::size_t i = 0; i < 9; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow, i * kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));

  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 2u);
  EXPECT_EQ(shared->saver.buffer.size(), kTaskWindow);
  auto dir_cp = shared->saver.checkpoints_dir;
  EXPECT_FALSE(fs::exists(dir_cp / "audio_chunk_002.mp4"));
  // The recording's audio is its user's only.
  for (const char* name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"}) {
    EXPECT_EQ(fs::status(dir_cp / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  // The two files hold the first 8 windows, but for what the encoder still holds back
  // for the next one: not a sample more or less.
  EXPECT_EQ(checkpointed_samples(shared->saver) + shared->saver.encoder->samples_in_flight(), 8 * kTaskWindow);
  EXPECT_LT(shared->saver.encoder->samples_in_flight(), 3 * 1024);  // its delay and a part frame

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
  ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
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

// A folder that cannot take checkpoints (it is gone) does not end the recording at once:
// the task tries once a checkpoint interval, never once a window, keeps every sample,
// and reports SaveFailed (once) only when the audio waiting for the disk reaches its
// bound.
TEST(SaverTask, FailedCheckpointsAreTriedOnceAnIntervalUntilTheBound) {
  velmora::testing::LogCapture logs;
  TempDir dir;
  auto options = small_checkpoints(2 * kTaskWindow, testing::real_ffmpeg_finder());
  options.max_unsaved_samples = 8 * kTaskWindow;
  RecordingSaver saver(core::system_clock(), options);
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Broken", true));
  fs::remove_all(*saver.meeting_folder.get() / ".checkpoints");  // no checkpoint can be written
  auto state = testing::running_recording_state();
  std::vector<AudioErrorKind> reported;
  state->error_callback.set([&](AudioErrorKind k) { reported.push_back(k); });
  std::vector<SavingNotice::Kind> told;
  saver.saving_notices.set([&](const SavingNotice& notice) { told.push_back(notice.kind); });
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, state, true));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));

  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 0u);
  EXPECT_EQ(shared->saver.unsaved_samples(), 11 * kTaskWindow);  // every try kept what it had
  log::flush();
  // Tries at windows 2, 4, 6, 8 (the bound) and 10.
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::recording_saver", "Failed to add chunk to incremental saver: "), 5u);
  EXPECT_EQ(reported, std::vector<AudioErrorKind>{AudioErrorKind::SaveFailed});
  EXPECT_FALSE(state->is_recording.load());  // SaveFailed stops the recording
  EXPECT_EQ(told, std::vector<SavingNotice::Kind>{SavingNotice::Kind::Failing});
}

TEST(SaverTask, FailedWriteLeavesNoFileAndTheRetryWritesEverything) {
  TempDir dir;
  fs::create_directories(dir / ".checkpoints");
  IncrementalAudioSaver saver(dir.path(), small_checkpoints(48'000, testing::real_ffmpeg_finder()));
  auto first = dir / ".checkpoints/audio_chunk_000.mp4";
  // A file where the checkpoints' folder was: nothing can be made in it, the write fails.
  fs::remove(dir / ".checkpoints");
  velmora::testing::write_file(dir / ".checkpoints", "in the way");
  saver.buffer = testing::tone(48'000);
  auto failed = saver.save_checkpoint();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to write " + first.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(saver.checkpoint_count, 0u);
  EXPECT_EQ(saver.unsaved_samples(), 48'000u);

  fs::remove(dir / ".checkpoints");
  fs::create_directories(dir / ".checkpoints");
  saver.buffer = testing::tone(24'000, 48'000);
  auto retried = saver.save_checkpoint({}, IncrementalAudioSaver::StreamEnd::Finish);
  ASSERT_TRUE(retried) << retried.error();
  // The held checkpoint under its own number, then the new one.
  EXPECT_EQ(saver.checkpoint_count, 2u);
  EXPECT_EQ(saver.unsaved_samples(), 0u);
  EXPECT_EQ(checkpointed_samples(saver), 72'000);  // both attempts' samples, once each

  // A file that was there before is left exactly as it was.
  auto taken = dir / ".checkpoints/audio_chunk_002.mp4";
  velmora::testing::write_file(taken, "not ours");
  saver.buffer = testing::tone(4'800);
  auto refused = saver.save_checkpoint({}, IncrementalAudioSaver::StreamEnd::Finish);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Checkpoint file already exists: " + taken.string());
  EXPECT_EQ(velmora::testing::read_file(taken), "not ours");
  EXPECT_EQ(saver.checkpoint_count, 2u);
}

TEST(SaverTask, WithoutSavingChunksOnlyReturnTheirStorage) {
  TempDir dir;
  RecordingSaver saver;
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Off", false));
  auto sender = saver.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_saver_task(std::move(return_tx), testing::running_recording_state(), false));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();
  ASSERT_TRUE(wait_until_ended(saver));
  EXPECT_EQ(return_rx.size(), 3u);
}

// The exit's checkpoint while the task is busy with a slow encode and windows queue up
// behind it: every queued window and the buffer end up in checkpoints (a full one as
// usual, the rest as one more), nothing is saved afterwards, and the recovery joins them
// into the whole audio.
TEST(SaverTask, ExitCheckpointSavesTheQueueAndTheBufferThenNothingMore) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(4 * kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Exit", true));
  auto sender = saver.take_chunk_sender();
  auto [return_tx, return_rx] = core::unbounded_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_saver_task(std::move(return_tx), testing::running_recording_state(), true));

  // 11 windows: the task takes the first and waits for the saver, held here, while the
  // rest wait in the channel; the exit asks meanwhile (and gives up at once).
  {
    std::unique_lock busy(saver.checkpoint_saver.get()->mutex);
    for (std::size_t i = 0; i < 11; ++i) {
      ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow, i * kTaskWindow)}));
    }
    EXPECT_FALSE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 20ms).finished);
  }
  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s).finished);

  auto shared = saver.checkpoint_saver.get();
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->saver.checkpoint_count, 3u);  // 4 + 4 windows, then the 3 left
    EXPECT_FALSE(shared->saver.holds_audio());
    EXPECT_EQ(checkpointed_samples(shared->saver), 11 * kTaskWindow);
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
  EXPECT_DOUBLE_EQ(*seconds, 11 * 0.05);
}

// Without a running task the exit writes the buffer itself; once the finalisation has the
// saver, or without saved audio, it leaves everything alone.
TEST(SaverTask, ExitCheckpointWithoutATask) {
  TempDir dir;
  RecordingSaver saver(core::system_clock(), small_checkpoints(100 * kTaskWindow, testing::real_ffmpeg_finder()));
  ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Ended", true));
  auto sender = saver.take_chunk_sender();
  ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
  sender.close();  // the pipeline has ended: the task drains and ends
  ASSERT_TRUE(wait_until_ended(saver));

  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s).finished);
  auto shared = saver.checkpoint_saver.get();
  EXPECT_EQ(shared->saver.checkpoint_count, 1u);
  EXPECT_FALSE(shared->saver.holds_audio());
  EXPECT_EQ(checkpointed_samples(shared->saver), 3 * kTaskWindow);

  // The finalisation's turn: it writes what the saver holds, then nothing more from the
  // exit (which waits for that, not for the join after it).
  shared->saver.buffer = testing::tone(kTaskWindow);
  saver.recording_flag->set(false);
  EXPECT_FALSE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 20ms).finished);
  saver.last_checkpoint_done.set();
  ASSERT_TRUE(saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s).finished);
  EXPECT_EQ(shared->saver.checkpoint_count, 1u);
  EXPECT_EQ(shared->saver.buffer.size(), kTaskWindow);

  RecordingSaver unsaved;
  ASSERT_TRUE(unsaved.init_meeting_folder(dir / "off", "Off", false));
  ASSERT_TRUE(unsaved.start_saver_task({}, testing::running_recording_state(), false));
  EXPECT_TRUE(unsaved.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s).finished);
}

// The finalisation takes the saver while the exit waits for it (the exit already saw
// the recording running): the exit then waits for the finalisation's last checkpoint
// instead of answering that it is written. With the task running (it takes the exit's
// request) and after it has ended (the exit writes itself).
TEST(SaverTask, AnExitThatMeetsTheFinalisationWaitsForItsLastCheckpoint) {
  for (const bool task_running : {true, false}) {
    SCOPED_TRACE(task_running ? "task running" : "task ended");
    TempDir dir;
    RecordingSaver saver(core::system_clock(), small_checkpoints(100 * kTaskWindow, testing::real_ffmpeg_finder()));
    ASSERT_TRUE(saver.init_meeting_folder(dir.path(), "Meets", true));
    auto sender = saver.take_chunk_sender();
    ASSERT_TRUE(saver.start_saver_task({}, testing::running_recording_state(), true));
    ASSERT_TRUE(sender.send(AudioChunk{testing::tone(kTaskWindow)}));
    if (!task_running) {
      sender.close();
      ASSERT_TRUE(wait_until_ended(saver));
      saver.recording_flag->set(true);  // the recording itself still runs
    }
    auto shared = saver.checkpoint_saver.get();
    // The window is in the buffer: a running task is idle and takes the exit's request
    // at once, then waits for the saver.
    ASSERT_TRUE(velmora::testing::eventually([&] {
      std::lock_guard lock(shared->mutex);
      return shared->saver.buffer.size() == kTaskWindow;
    }));
    std::future<ExitCheckpointOutcome> exit;
    {
      std::unique_lock finalisation(shared->mutex);
      exit = std::async(std::launch::async,
                        [&] { return saver.checkpoint_for_exit(std::chrono::steady_clock::now() + 60s); });
      // Whether the exit is already waiting for the saver or not, it must not answer now.
      std::this_thread::sleep_for(50ms);
      saver.recording_flag->set(false);
    }
    EXPECT_EQ(exit.wait_for(200ms), std::future_status::timeout);
    saver.last_checkpoint_done.set();
    EXPECT_TRUE(exit.get().finished);
    sender.close();
  }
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
