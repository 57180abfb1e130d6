#include "audio/recording/recording_exit.h"

#include "audio/recording/recording_manager.h"
#include "core/log.h"

namespace velmora::audio {
namespace {
constexpr const char* kExitTarget = "app_lib::audio::recording_saver";
}  // namespace

void checkpoint_recording_at_exit(std::chrono::milliseconds limit) {
  // One deadline for the whole wait: the slot (a device reconnection may hold it), the
  // saver task's checkpoint, the saver's lock and an encode of our own.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto slot = RECORDING_MANAGER.lock_until(deadline);
  if (!slot) {
    VL_WARN(kExitTarget,
            "The recording manager stayed busy for {} ms at exit; a running recording's buffered audio is not "
            "checkpointed",
            limit.count());
    return;
  }
  if (!**slot) return;
  RecordingSaver& saver = (**slot)->recording_saver();
  if (!saver.checkpoint_saver.get()) {
    VL_INFO(kExitTarget, "Recording still running at exit saves no audio; nothing to checkpoint");
    return;
  }
  VL_INFO(kExitTarget, "Recording still running at exit: saving its buffered audio as a last checkpoint");
  if (!saver.checkpoint_for_exit(deadline)) {
    VL_WARN(kExitTarget, "Gave up after {} ms waiting for the last checkpoint before exit", limit.count());
  }
}

}  // namespace velmora::audio
