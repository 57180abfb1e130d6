// Inspecting and recovering the checkpoints that an unfinished recording left: those in
// its meeting folder's ".checkpoints", and those the program's exit kept in the data
// folder when the meeting folder refused them (checkpoint_fallback.h; found through
// `fallback_root`, empty: not looked for). They act on whatever folder they are given;
// the recovery and the clean-up of one process take turns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"
#include "core/held_folder.h"
#include "core/json.h"

namespace velmora::audio {

// The name under which a recovery keeps its join aside when the meeting's "audio.mp4"
// plays longer than the checkpoints do.
inline constexpr const char* kRecoveredAsideName = "audio.recovered.mp4";

// The length of the meeting's "audio.mp4" when it is a regular file that plays whole (as
// a finalisation's join leaves it); none otherwise. Blocking.
std::optional<double> finished_audio_seconds(const std::filesystem::path& meeting_folder);

// Whether a stored meeting names the folder (an error counts as yes: the folder is then
// not offered).
using StoredMeetingCheck = std::function<bool(const std::filesystem::path& meeting_folder)>;

// True when "<folder>/.checkpoints", or a folder of this meeting under `fallback_root`,
// holds a checkpoint, or when a recovery record there says that audio of the recording
// was never written (the recovery has that to tell), or when the folder's "audio.mp4"
// plays whole and no stored meeting has it yet (`stored`; empty: not asked), as a
// finalisation that ended before its meeting was stored leaves it. False without any of
// them. Error: "Failed to read checkpoints directory: <cause>".
std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder,
                                                       const std::filesystem::path& fallback_root = {},
                                                       const StoredMeetingCheck& stored = {});

// Deletes "<folder>/.checkpoints" and this meeting's folders under `fallback_root`, with
// their content; none there is no error. With `held` (the meeting folder opened by the
// commands' door, core/recordings_folder.h) ".checkpoints" is removed from that folder,
// whatever stands at its path by then, entering no link.
// Error: "Failed to remove checkpoints directory: <cause>".
std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder,
                                                     const std::filesystem::path& fallback_root = {},
                                                     const core::HeldFolder* held = nullptr);

// For a meeting whose recovery was stored (a stored meeting has the folder, its
// "audio.mp4" joined from these checkpoints) while its checkpoints stayed, as a process
// that ended before the page removed them leaves it: removes them as
// `cleanup_checkpoints` does, when a recovery would keep none of them (none of them
// damaged, a second copy, or not this recording's) and "audio.mp4" plays at least as long
// as they do. True when they went; logs it. Blocking.
bool remove_recovered_checkpoints(const std::filesystem::path& meeting_folder,
                                  const std::filesystem::path& fallback_root = {});

struct RecoveryResult {
  std::string status;  // "success", "failed" or "none"
  std::uint32_t chunk_count = 0;
  double estimated_duration_seconds = 0.0;  // chunk_count x 30 s
  std::optional<std::string> audio_file_path;
  std::string message;
  // Checkpoints found that could not be read as they are, kept where they are.
  std::uint32_t unreadable_chunk_count = 0;
  // Seconds of "audio.mp4" that play silence in the place of audio that is missing or
  // could not be read.
  double silent_seconds = 0.0;
  // Seconds at the end of the recording that are in no file joined, as its recovery
  // records tell: never written to a checkpoint (held in memory when the program ended),
  // or in checkpoints that are missing.
  double unsaved_seconds = 0.0;
  // Files kept where they are and not joined, as not of this recording: a second copy
  // of a checkpoint that differs from the one joined, a number the recording could not
  // reach, another format.
  std::uint32_t set_aside_chunk_count = 0;
  // True when how much of the recording was never saved cannot be told: its recovery
  // record is there and cannot be read, or is not this recording's (dated before it
  // began), or states more than it can have lasted (`unsaved_seconds` is then 0).
  bool unsaved_unknown = false;
};
core::Json to_json(const RecoveryResult& result);

// Joins the checkpoints of `meeting_folder` (its own and those of `fallback_root`) into
// its "audio.mp4" without re-encoding them, each second in its place. The join replaces
// an "audio.mp4" that plays no longer than it; one that plays longer (the finalisation's
// whole join, its checkpoints removed in part) is kept, the join kept aside as
// "audio.recovered.mp4" and both lengths said. Without any checkpoint, a folder whose
// "audio.mp4" plays whole is a "success" with that file. A
// checkpoint missing from the numbering, or one that cannot be read as it is (cut short,
// damaged, not a regular file), is replaced in the join by one of its length that keeps
// what of it still decodes, silence for the rest (recovery_parts.h); the damaged file
// stays where it is. `sample_rate` is accepted and not used. A ".checkpoints" that is
// itself a link is refused ("Failed to read checkpoints directory: <path> is a link,
// which is not followed"). The message says what is missing: "Recovered 5 of 6 audio
// chunks; 1 could not be read and was kept", "; 30.0 s are silence in the place of audio
// that is missing or could not be read", "; 12.4 s of the recording were never saved"
// (from the recovery record), and is "Successfully recovered 6 audio chunks" only when
// nothing is. A failed join (ffmpeg cannot run or fails, the joined file is shorter than
// the parts, none of the checkpoints holds audio that can be read) is a "failed" result
// with the reason (ffmpeg's own in its cause lines); it keeps every checkpoint and leaves
// "audio.mp4" as it was. Errors are the command's failures (see the header texts). With
// `held` (the meeting folder opened by the commands' door) nothing is written once its
// path no longer names that folder ("Failed to write concat file: The folder <folder>
// was replaced while it was recovered").
std::expected<RecoveryResult, std::string> recover_audio_from_checkpoints(
    const std::filesystem::path& meeting_folder, std::uint32_t sample_rate,
    const ffmpeg::FfmpegFinder& finder = ffmpeg::process_ffmpeg_finder(),
    const std::filesystem::path& fallback_root = {}, const core::HeldFolder* held = nullptr);

}  // namespace velmora::audio
