// The parts that a recovery joins, in order, so that every second of the recording keeps
// its place and none is there twice:
//  - one file for each checkpoint number: every file of the same bytes as a numbered
//    checkpoint is that checkpoint, whatever its name (a file manager's copy); of copies
//    that differ, the one that plays what it states (aac_check.h) in the recording's
//    format, the meeting folder's before the data folder's and the name the saver writes
//    before any other; of damaged ones, the one that keeps the most audio; the others
//    are kept aside;
//  - for a checkpoint that is missing from the numbering, silence of its length (the
//    first one shorter than the others, by the frames the encoder held back), written
//    in pieces of a bounded length (so a long gap costs no more memory than a short one);
//  - for a damaged one (cut short, overwritten, its timings impossible, not a regular
//    file), a checkpoint rebuilt in its place (checkpoint_rebuild.h) that keeps what of it
//    still decodes and plays silence for the rest, its packets taken only when its header
//    states the recording's own stream (silence alone when it states none); it is as long
//    as its sample table says, and the last one, which ends the recording, no more than
//    its size holds at the encoder's bit rate (no place at all when it is not a regular
//    file);
//  - files without a checkpoint number after the numbered ones, when they play what they
//    state.
// A file is not a checkpoint of this recording, and is left out (kept where it is), when
// it is in another format than the recording's (whole, or damaged with a header that
// says so), when it is dated before the recording began (in the meeting folder, by more
// than the clock may have gone back), or when its number lies beyond
// what the recording could reach: past the number of files its records say it wrote,
// past what it could have recorded between its start and the file's own time, and never
// past one meeting's 24 hours.
//
// A checkpoint's length is what the recording's own full checkpoints hold (the record's
// figure only when none can tell, bounded by the saver's 30 s), and the silence is of the
// checkpoints' own rate: the record is believed only where the files cannot tell.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg/probe.h"
#include "audio/saving/recovery_record.h"

namespace velmora::audio {

// How far the clock may have gone back during a recording: a file's time may lie this
// much before what the recording could have reached by then.
inline constexpr double kRecordingClockSlackSeconds = 60.0;

// How far a file of the recording may be dated before its start, as its metadata.json
// tells it: the clock read for it comes after the folder's first files were made, and
// some file systems keep whole seconds, or two.
inline constexpr double kStartToleranceSeconds = 2.0;

// Rebuilt silence is written in files of at most this many packets (87 s at 48 kHz),
// each file listed as often as a gap needs it.
inline constexpr std::size_t kRebuiltPiecePackets = 4'096;

struct RecoveryPart {
  std::filesystem::path file;  // a checkpoint, or one rebuilt in the work folder
  ffmpeg::MediaLength length;
};

// A file found for the recovery.
struct FoundCheckpoint {
  std::filesystem::path file;
  bool own = true;  // in the meeting folder's ".checkpoints"; false: kept in the data folder
};

// What the recovery knows of the recording besides its files.
struct RecordingFacts {
  RecoveryRecord record;                          // the defaults without one
  std::optional<std::uint32_t> checkpoint_count;  // the files it wrote, as its records say
  std::optional<std::chrono::system_clock::time_point> started;

  // Whether something dated `at` can be this recording's: not before it began, give or
  // take `slack` seconds.
  bool dated_within(std::chrono::system_clock::time_point at, double slack = kStartToleranceSeconds) const;
};

struct RecoveryParts {
  std::vector<RecoveryPart> parts;
  std::uint32_t chunks = 0;     // checkpoints given their place (as they are or rebuilt), and other files joined
  std::uint32_t left_out = 0;   // of them, files not joined as they are (they stay where they are)
  std::uint32_t set_aside = 0;  // second copies of a checkpoint that differ from the one joined (kept)
  // Files that are not this recording's checkpoints (kept): numbered beyond what it could
  // reach, or in another format.
  std::uint32_t beyond_reach = 0;
  std::uint32_t other_format = 0;
  std::uint32_t before_start = 0;  // files dated before the recording began (kept)
  double silent_seconds = 0.0;     // what the rebuilt ones play of silence in the place of audio
  std::uint32_t with_audio = 0;    // parts that hold any of the recording's audio
  // Where the numbered checkpoints end in the recording's time, and how far that may be
  // off (a frame for each place whose length was not known).
  double placed_seconds = 0.0;
  double placed_uncertainty = 0.0;
  std::uint32_t sample_rate = 0;  // of the recording's stream

  // The files left out as not this recording's: beyond its reach, in another format or
  // dated before it began.
  std::uint32_t not_this_recordings() const { return beyond_reach + other_format + before_start; }
};

// Checks every file of `found` (in any order; files without a number that are no copy of
// a numbered one are joined in path order) and writes what has to be rebuilt into `work_folder` (which the caller
// removes). Errors: the encoder's, or "Failed to rebuild checkpoint <n>: <cause>". Blocking.
std::expected<RecoveryParts, std::string> recovery_parts(const std::vector<FoundCheckpoint>& found,
                                                         const RecordingFacts& facts,
                                                         const std::filesystem::path& work_folder);

}  // namespace velmora::audio
