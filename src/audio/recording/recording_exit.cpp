#include "audio/recording/recording_exit.h"

#include "audio/recording/recording_manager.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kExitTarget = "app_lib::audio::recording_saver";

// Writes what `manager`'s saver holds as one more checkpoint, by `deadline`. `what` names
// the recording in the log: "still running" or "being stopped".
void checkpoint_manager_at_exit(RecordingManager& manager, const char* what,
                                std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) {
  RecordingSaver& saver = manager.recording_saver();
  if (!saver.checkpoint_saver.get()) {
    VL_INFO(kExitTarget, "Recording {} at exit saves no audio; nothing to checkpoint", what);
    return;
  }
  VL_INFO(kExitTarget, "Recording {} at exit: saving its buffered audio as a last checkpoint", what);
  if (!saver.checkpoint_for_exit(deadline)) {
    VL_WARN(kExitTarget, "Gave up after {} ms waiting for the last checkpoint before exit", limit.count());
  }
}

}  // namespace

void checkpoint_recording_at_exit(std::chrono::milliseconds limit) {
  // One deadline for the whole wait: the slots (a device reconnection may hold the
  // running recording's), the saver task's checkpoint, the saver's lock and an encode of
  // our own.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto slot = RECORDING_MANAGER.lock_until(deadline);
  if (!slot) {
    VL_WARN(kExitTarget,
            "The recording manager stayed busy for {} ms at exit; a running recording's buffered audio is not "
            "checkpointed",
            limit.count());
    return;
  }
  if (**slot) {
    checkpoint_manager_at_exit(***slot, "still running", deadline, limit);
    return;
  }
  // A stop under way (waiting for the live transcription, say) has taken the recording
  // out of the slot, and its finalisation, which would write the rest, has not run yet.
  // Its slot is locked only briefly by the stop itself; the stop's end waits for ours.
  auto stopping = stopping_manager().lock_until(deadline);
  if (!stopping) {
    VL_WARN(kExitTarget,
            "The stopping recording stayed busy for {} ms at exit; its buffered audio is not checkpointed",
            limit.count());
    return;
  }
  if (**stopping) checkpoint_manager_at_exit(***stopping, "being stopped", deadline, limit);
}

}  // namespace velmora::audio
