// Inspecting and recovering the checkpoints that an unfinished recording left in a
// meeting folder. They act on whatever folder they are given and keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"
#include "core/json.h"

namespace velmora::audio {

// A checkpoint, for recovery: an entry whose extension is exactly ".mp4".
bool is_checkpoint_file(const std::filesystem::path& path);

// Join order: "audio_chunk_<digits>.mp4" entries by number (ties by path), then every
// other entry in path order. Gaps in the numbering are kept as they are.
std::vector<std::filesystem::path> order_checkpoints(std::vector<std::filesystem::path> files);

// True when "<folder>/.checkpoints" holds a checkpoint. False without that folder.
// Error: "Failed to read checkpoints directory: <cause>".
std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder);

// Deletes "<folder>/.checkpoints" with its content; no folder is no error.
// Error: "Failed to remove checkpoints directory: <cause>".
std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder);

struct RecoveryResult {
  std::string status;  // "success", "failed" or "none"
  std::uint32_t chunk_count = 0;
  double estimated_duration_seconds = 0.0;  // chunk_count x 30 s
  std::optional<std::string> audio_file_path;
  std::string message;
  // Checkpoints found that could not be read, left out of the join and kept (0 unless
  // "success" left some out, or "failed" because none could be read).
  std::uint32_t unreadable_chunk_count = 0;
};
core::Json to_json(const RecoveryResult& result);

// Joins the checkpoints of `meeting_folder` into its "audio.mp4" (replacing it) without
// re-encoding. `sample_rate` is accepted and not used. Checkpoints that cannot be read
// (cut short, damaged, not audio) or are not regular files (a link to a file elsewhere,
// a pipe) are left out of the join, each named in a warning, and stay in ".checkpoints";
// a ".checkpoints" that is itself a link is refused ("Failed to read checkpoints
// directory: <path> is a link, which is not followed"). The rest are joined in order, and the message says how
// many were left out ("Recovered 5 of 6 audio chunks; 1 could not be read and was
// kept"). A failed join (ffmpeg cannot run or fails, the joined file is shorter than the
// checkpoints, none of them can be read) is a "failed" result with the reason; it keeps
// every checkpoint and leaves "audio.mp4" as it was. Errors are the command's failures
// (see the header texts).
std::expected<RecoveryResult, std::string> recover_audio_from_checkpoints(
    const std::filesystem::path& meeting_folder, std::uint32_t sample_rate,
    const ffmpeg::FfmpegFinder& finder = ffmpeg::process_ffmpeg_finder());

}  // namespace velmora::audio
