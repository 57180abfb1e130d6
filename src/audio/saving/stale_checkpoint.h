// A checkpoint that its writer finished but had no time to name: the process ended
// between the file's last byte (synced) and its rename, and left it in the writer's
// private temporary folder, ".audio_chunk_<n>.mp4.<six letters or digits>.tmp/
// audio_chunk_<n>.mp4", in a folder of checkpoints. The start's sweep of such folders
// (leftover_sweep.h) asks here first, so that a complete checkpoint is taken into the
// recovery instead of being removed with its folder.
#pragma once

#include <filesystem>

namespace velmora::audio {

// When the temporary folder `temporary` holds a complete checkpoint of the recording
// whose checkpoints lie beside it: a regular file of this user under the checkpoint's
// name, that plays what it states (aac_check.h), no longer than a checkpoint of the
// recording's record (and, with a record that tells the recording's progress, the one it
// was writing, no longer than the audio it held), it is renamed to that name beside the
// folder, where nothing may stand yet. True when it was; logs it. Blocking.
bool adopt_finished_checkpoint(const std::filesystem::path& temporary);

}  // namespace velmora::audio
