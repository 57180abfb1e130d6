// The program exit's last checkpoint of a running recording ends within the exit's
// limit whatever holds it up: the recording manager's slot held by someone else (a
// device reconnection, held by a gate that only opens once the exit has returned, or,
// should the exit wait for it, after a long while, so that the test fails instead of
// hanging), or a checkpoint whose encoding takes longer than the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/log_capture.h"
#include "audio/recording/recording_exit.h"
#include "audio/recording/recording_manager.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "audio/saving/saver_test_support.h"
#include "support/gate.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kExitTestTarget = "app_lib::audio::recording_saver";
constexpr std::chrono::milliseconds kShortLimit{200};

// How long what the exit might wait for stays held when the exit does not return: only a
// failing test gets there.
constexpr std::chrono::milliseconds kLongWhile{60'000};

// Empties the recording slot at the end of a test.
struct EmptySlotAfterwards {
  ~EmptySlotAfterwards() { RECORDING_MANAGER.take(); }
};

TEST(RecordingExit, ARecordingManagerHeldElsewhereIsGivenUpAtTheLimit) {
  velmora::testing::LogCapture logs;
  EmptySlotAfterwards empty;
  velmora::testing::TempDir dir;
  RECORDING_MANAGER.set(RecordingManager::create(dir.path()));

  velmora::testing::Gate holding;
  velmora::testing::Gate exit_returned;
  bool held_through = false;
  std::thread reconnect([&] {
    auto slot = RECORDING_MANAGER.lock();
    holding.open();
    held_through = exit_returned.wait_open(kLongWhile);
  });
  EXPECT_TRUE(holding.wait_open());
  checkpoint_recording_at_exit(kShortLimit);
  exit_returned.open();
  reconnect.join();

  EXPECT_TRUE(held_through) << "the exit waited for the recording manager's lock";
  log::flush();
  EXPECT_EQ(logs.count("WARN", kExitTestTarget,
                       "The recording manager stayed busy for 200 ms at exit; a running recording's buffered audio "
                       "is not checkpointed"),
            1u);
}

// The saver task has ended (here: never started), so the exit encodes the buffered audio
// itself: 30 s of it, which takes the encoder several times the exit's limit. The exit
// stops it at its limit; no checkpoint is left behind, and no sample is lost (what was
// encoded stays with the encoder, the rest in the buffer).
TEST(RecordingExit, AnEncodeThatDoesNotFinishIsStoppedAtTheLimit) {
  velmora::testing::LogCapture logs;
  EmptySlotAfterwards empty;
  velmora::testing::TempDir dir;
  RecordingManagerOptions options;
  options.saver_options.finder = velmora::testing::real_ffmpeg_finder();
  auto manager = RecordingManager::create(dir / "Recordings", options);
  RecordingSaver& saver = manager->recording_saver();
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Exit", true));
  const fs::path folder = *saver.meeting_folder.get();
  auto checkpoints = saver.checkpoint_saver.get();
  checkpoints->saver.buffer = velmora::testing::tone(kSamplesPerCheckpoint);
  saver.recording_flag->set(true);
  RECORDING_MANAGER.set(std::move(manager));

  checkpoint_recording_at_exit(kShortLimit);

  {
    std::lock_guard lock(checkpoints->mutex);
    EXPECT_EQ(checkpoints->saver.checkpoint_count, 0u);
    EXPECT_EQ(checkpoints->saver.unsaved_samples(), kSamplesPerCheckpoint);
  }
  EXPECT_TRUE(list_kept_checkpoints(folder / kCheckpointsDirName).empty());
  // The recovery will say that those 30 s were never written.
  auto record = read_recovery_record(folder / kCheckpointsDirName);
  ASSERT_TRUE(record);
  EXPECT_DOUBLE_EQ(record->unwritten_seconds, 30.0);
  log::flush();
  EXPECT_EQ(logs.count("ERROR", kExitTestTarget, "Failed to save the buffered audio before exit: Checkpoint encoding cancelled"),
            1u);
  EXPECT_EQ(logs.count("WARN", kExitTestTarget, "Gave up after 200 ms waiting for the last checkpoint before exit"), 1u);
}

}  // namespace
}  // namespace velmora::audio
