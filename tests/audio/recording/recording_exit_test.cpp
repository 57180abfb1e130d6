// The program exit's last checkpoint of a running recording ends within the exit's
// limit whatever holds it up: the recording manager's slot held by someone else (a
// device reconnection), or the checkpoint's encoder that does not finish. Each is held
// by a gate that only opens once the exit has returned (or, should the exit wait for
// it, after a long while, so that the test fails instead of hanging).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "audio/log_capture.h"
#include "audio/recording/recording_exit.h"
#include "audio/recording/recording_manager.h"
#include "audio/saving/meeting_folder.h"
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

// An ffmpeg that waits for a line on the FIFO `gate` before it encodes.
audio::ffmpeg::FfmpegFinder ffmpeg_behind(const fs::path& gate, const fs::path& dir) {
  EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  auto script = dir / "ffmpeg-gated";
  velmora::testing::write_file(script, "#!/bin/sh\nread line < '" + gate.string() + "'\nexec '" +
                                           velmora::testing::real_ffmpeg().string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return audio::ffmpeg::fixed_finder(script);
}

// Lets a gated ffmpeg through, when one waits on `gate`.
void open_gate(const fs::path& gate) {
  int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return;  // nobody waits on it
  (void)!::write(fd, "go\n", 3);
  ::close(fd);
}

// The saver task has ended (here: never started), so the exit encodes the buffered audio
// itself; the encoder does not finish, and the exit stops it at its limit. No checkpoint
// is left behind, and the audio stays in the buffer.
TEST(RecordingExit, AnEncodeThatDoesNotFinishIsStoppedAtTheLimit) {
  velmora::testing::LogCapture logs;
  EmptySlotAfterwards empty;
  velmora::testing::TempDir dir;
  const fs::path gate = dir / "gate";
  RecordingManagerOptions options;
  options.saver_options.finder = ffmpeg_behind(gate, dir.path());
  auto manager = RecordingManager::create(dir / "Recordings", options);
  RecordingSaver& saver = manager->recording_saver();
  ASSERT_TRUE(saver.init_meeting_folder(dir / "Recordings", "Exit", true));
  const fs::path folder = *saver.meeting_folder.get();
  auto checkpoints = saver.checkpoint_saver.get();
  checkpoints->saver.buffer = velmora::testing::tone(4800);
  saver.recording_flag->set(true);
  RECORDING_MANAGER.set(std::move(manager));

  velmora::testing::Gate exit_returned;
  bool held_through = false;
  std::thread valve([&] {
    held_through = exit_returned.wait_open(kLongWhile);
    if (!held_through) open_gate(gate);
  });
  checkpoint_recording_at_exit(kShortLimit);
  exit_returned.open();
  valve.join();

  EXPECT_TRUE(held_through) << "the exit waited for the encoder to finish";
  {
    std::lock_guard lock(checkpoints->mutex);
    EXPECT_EQ(checkpoints->saver.checkpoint_count, 0u);
    EXPECT_EQ(checkpoints->saver.buffer.size(), 4800u);
  }
  EXPECT_TRUE(fs::is_empty(folder / kCheckpointsDirName));
  log::flush();
  EXPECT_EQ(logs.count("ERROR", kExitTestTarget, "Failed to save the buffered audio before exit: FFmpeg process cancelled"),
            1u);
  EXPECT_EQ(logs.count("WARN", kExitTestTarget, "Gave up after 200 ms waiting for the last checkpoint before exit"), 1u);
}

}  // namespace
}  // namespace velmora::audio
