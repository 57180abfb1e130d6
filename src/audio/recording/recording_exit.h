// What the program's exit does to a recording that is still running, or whose stop is
// still under way: it is not stopped or finalised (its meeting folder stays as the
// checkpoint recovery expects it), but the audio its saver holds and has not yet written
// to a checkpoint is written as one more (into the data folder when the recordings
// folder refuses it), so that the recovery brings back everything up to the exit (or up
// to the stop); what cannot be written anywhere is recorded for the recovery to tell.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "audio/saving/exit_checkpoint.h"

namespace velmora::audio {

// How long the exit waits for that last checkpoint, all told: the recording manager's
// slot, a checkpoint already being encoded, then the one for the held audio.
inline constexpr std::chrono::milliseconds kExitCheckpointLimit{10'000};

// With a recording in `RECORDING_MANAGER` that saves its audio, or else one in
// `stopping_manager()` (a stop that waits for its live transcription, say, before the
// finalisation writes the rest), asks its saver for the last checkpoint (see
// `RecordingSaver::checkpoint_for_exit`) and waits for it; returns within `limit` in
// every case: a slot that stays locked that long is given up (nothing is checkpointed;
// `finished` false), and an encode of the exit's own is stopped at the limit. Holds the
// slot meanwhile, so a stop that begins now, or the end of the one under way, waits for
// it. None without such a recording. Never fails; logs what happened or was skipped.
// Blocks.
std::optional<ExitCheckpointOutcome> checkpoint_recording_at_exit(
    std::chrono::milliseconds limit = kExitCheckpointLimit);

// What the user is told when the exit's checkpoint lost audio: "12 seconds of the
// recording could not be written to disk before Velmora quit and are lost. ..." (the
// seconds in words); when it gave up, "14 seconds of the recording had not been written
// to disk when Velmora quit and may be lost. ..."; when not known, "Some of the recording
// may not have been saved ...".
std::string exit_loss_text(const ExitCheckpointOutcome& outcome);

}  // namespace velmora::audio
