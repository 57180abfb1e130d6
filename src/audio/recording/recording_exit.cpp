#include "audio/recording/recording_exit.h"

#include "audio/recording/recording_manager.h"
#include "audio/recording/saving_notices.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kExitTarget = "app_lib::audio::recording_saver";

// Writes what `manager`'s saver holds as one more checkpoint, by `deadline`. `what` names
// the recording in the log: "still running" or "being stopped".
std::optional<ExitCheckpointOutcome> checkpoint_manager_at_exit(RecordingManager& manager, const char* what,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                std::chrono::milliseconds limit) {
  RecordingSaver& saver = manager.recording_saver();
  if (!saver.checkpoint_saver.get()) {
    VL_INFO(kExitTarget, "Recording {} at exit saves no audio; nothing to checkpoint", what);
    return std::nullopt;
  }
  VL_INFO(kExitTarget, "Recording {} at exit: saving its buffered audio as a last checkpoint", what);
  auto outcome = saver.checkpoint_for_exit(deadline);
  if (!outcome.finished) {
    VL_WARN(kExitTarget, "Gave up after {} ms waiting for the last checkpoint before exit", limit.count());
  }
  return outcome;
}

ExitCheckpointOutcome given_up() {
  ExitCheckpointOutcome outcome;
  outcome.finished = false;
  return outcome;
}

}  // namespace

std::optional<ExitCheckpointOutcome> checkpoint_recording_at_exit(std::chrono::milliseconds limit) {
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
    return given_up();
  }
  if (**slot) return checkpoint_manager_at_exit(***slot, "still running", deadline, limit);
  // A stop under way (waiting for the live transcription, say) has taken the recording
  // out of the slot, and its finalisation, which would write the rest, has not run yet.
  // Its slot is locked only briefly by the stop itself; the stop's end waits for ours.
  auto stopping = stopping_manager().lock_until(deadline);
  if (!stopping) {
    VL_WARN(kExitTarget,
            "The stopping recording stayed busy for {} ms at exit; its buffered audio is not checkpointed",
            limit.count());
    return given_up();
  }
  if (**stopping) return checkpoint_manager_at_exit(***stopping, "being stopped", deadline, limit);
  return std::nullopt;
}

std::string exit_loss_text(const ExitCheckpointOutcome& outcome) {
  if (!outcome.finished && outcome.unwritten_seconds > 0.0) {
    return (outcome.unwritten_seconds < 0.5 ? std::string("Less than a second")
                                            : duration_in_words(outcome.unwritten_seconds)) +
           " of the recording had not been written to disk when Velmora quit and may be lost. The rest of the "
           "meeting can be recovered from the recording page.";
  }
  if (outcome.unwritten_seconds <= 0.0) {
    return "Some of the recording may not have been saved before Velmora quit. Its meeting can be recovered from "
           "the recording page.";
  }
  return duration_in_words(outcome.unwritten_seconds) +
         " of the recording could not be written to disk before Velmora quit and are lost. The rest of the meeting "
         "can be recovered from the recording page.";
}

}  // namespace velmora::audio
