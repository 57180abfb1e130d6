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
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/log_capture.h"
#include "audio/recording/recording_exit.h"
#include "audio/recording/recording_manager.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/saver_test_support.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kExitTestTarget = "app_lib::audio::recording_saver";
constexpr std::chrono::milliseconds kShortLimit{200};

// Something the exit may wait on, let go once the exit has returned. Should the exit wait
// for it, it lets go by itself after a long while; `held_through` then reads false.
class ExitWatch {
 public:
  void exit_returned() {
    std::lock_guard lock(mutex_);
    returned_ = true;
    cv_.notify_all();
  }
  // Waits for the exit's return; false when it had not returned after a long while.
  bool wait_for_exit() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [&] { return returned_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool returned_ = false;
};

// Empties the recording slot at the end of a test.
struct EmptySlotAfterwards {
  ~EmptySlotAfterwards() { RECORDING_MANAGER.take(); }
};

TEST(RecordingExit, ARecordingManagerHeldElsewhereIsGivenUpAtTheLimit) {
  velmora::testing::LogCapture logs;
  EmptySlotAfterwards empty;
  velmora::testing::TempDir dir;
  RECORDING_MANAGER.set(RecordingManager::create(dir.path()));

  ExitWatch watch;
  bool held_through = false;
  std::mutex ready_mutex;
  std::condition_variable ready_cv;
  bool holding = false;
  std::thread reconnect([&] {
    auto slot = RECORDING_MANAGER.lock();
    {
      std::lock_guard lock(ready_mutex);
      holding = true;
    }
    ready_cv.notify_all();
    held_through = watch.wait_for_exit();
  });
  {
    std::unique_lock lock(ready_mutex);
    ready_cv.wait(lock, [&] { return holding; });
  }
  checkpoint_recording_at_exit(kShortLimit);
  watch.exit_returned();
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

  ExitWatch watch;
  bool held_through = false;
  std::thread valve([&] {
    held_through = watch.wait_for_exit();
    if (!held_through) open_gate(gate);
  });
  checkpoint_recording_at_exit(kShortLimit);
  watch.exit_returned();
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
