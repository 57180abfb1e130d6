// The parts that a recovery joins, in order, so that every second of the recording keeps
// its place: each checkpoint that can be read as it is, and for each one that is missing
// from the numbering or damaged (cut short, overwritten, not a regular file) a checkpoint
// rebuilt in its place (checkpoint_rebuild.h) that keeps what of it still decodes and
// plays silence for the rest (one rebuilt file for a run of missing ones). A rebuilt one
// is as long as the damaged file's index says when it can be read, else a checkpoint's
// length from the recovery record; the last one, which ends the recording, is given no
// more than its size holds at the encoder's bit rate (no place at all when it is not a
// regular file).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg/probe.h"
#include "audio/saving/recovery_record.h"

namespace velmora::audio {

struct RecoveryPart {
  std::filesystem::path file;  // a checkpoint, or one rebuilt in the work folder
  ffmpeg::MediaLength length;
};

struct RecoveryParts {
  std::vector<RecoveryPart> parts;
  std::uint32_t left_out = 0;    // checkpoint files not joined as they are (they stay where they are)
  double silent_seconds = 0.0;   // what the rebuilt ones play of silence in the place of audio
  std::uint32_t with_audio = 0;  // parts that hold any of the recording's audio
};

// The highest checkpoint number that is given a place (a larger one is joined after the
// numbered ones, as a file of another name is).
inline constexpr std::uint64_t kMaxCheckpointNumber = 9'999;

// `ordered` as `order_checkpoints` gives it. Rebuilt checkpoints are written into
// `work_folder` (which the caller removes), of the stream `lengths.sample_rate` describes.
// A checkpoint number seen twice keeps its first place; later files of it, and files
// without a number, are joined where they come when they can be read, and left out
// otherwise. Errors: the encoder's, or "Failed to rebuild checkpoint <n>: <cause>".
// Blocking.
std::expected<RecoveryParts, std::string> recovery_parts(const std::vector<std::filesystem::path>& ordered,
                                                         const RecoveryRecord& lengths,
                                                         const std::filesystem::path& work_folder);

// The number of "audio_chunk_<digits>.mp4"; none for any other name or a number above
// `kMaxCheckpointNumber`.
std::optional<std::uint64_t> checkpoint_slot(const std::filesystem::path& file);

}  // namespace velmora::audio
