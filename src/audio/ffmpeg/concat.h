// Joining checkpoint files into one audio file with ffmpeg's concat demuxer, without
// re-encoding. Shared by the finalisation of a recording and the recovery command.
//
// A join never reports success with audio missing: every part is measured first (in
// process, from its index), the joiner stops at the first part it cannot read, and the
// joined file must be as long as the parts together and carry all of their audio
// packets. It is written in a private folder beside the output (made afresh, readable
// by its owner only, so no one else can put a link where ffmpeg writes) and only put in
// place (synced, renamed over whatever is at the output path, folder synced) once it has
// passed those checks, so a failed join leaves no partial output and an earlier file at
// the output path stays as it was.
//
// Parts cut from one continuous stream (as the checkpoint saver writes them) join into
// that stream: the first part's priming stays skipped, and each later part follows the
// one before to the sample.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/ffmpeg/probe.h"
#include "core/process.h"

namespace velmora::audio {

inline constexpr const char* kConcatListName = "concat_list.txt";

// How far the joined length may lie from the sum of the parts' lengths: parts cut from
// one stream join to the sample but for the joiner's rounding of each part's start to a
// microsecond; parts encoded on their own (earlier versions) state their lengths in
// milliseconds. Within one AAC frame, and a millisecond a part.
inline constexpr double kJoinToleranceSeconds = 0.022;
inline constexpr double kJoinTolerancePerPartSeconds = 0.001;

// The entry of one part in the list: "file '<path>'\n" with every ' written as '\'',
// and "option format_whitelist mov\n", so that the joiner reads the part as MP4 only
// (never as a playlist or another list that names other files). A path holding a
// carriage return or a line feed cannot be listed and is refused.
std::expected<std::string, std::string> concat_list_line(const std::filesystem::path& path);

// The joiner's arguments (without the program name). The list and the parts are read
// through the file protocol only ("-protocol_whitelist file", which the concat demuxer
// hands on to every part) and by no demuxer but the list's and MP4's ("-format_whitelist
// concat,mov", handed on the same way; each part's entry narrows it to MP4), so a part
// is never taken for a playlist or an address, whatever it holds. "-xerror" makes a part that cannot
// be opened or read end the run with exit code 1 instead of silently ending the output
// there. "-copyts" keeps the first part's timestamps as they are, so that its priming
// (before timestamp 0) stays skipped in the output (without it the joiner moves the
// stream to start at 0 and the priming plays). The setts filter keeps the timestamps
// rising where an AAC part's last packet overlaps the next part's first one, as parts
// encoded on their own do (what the muxer would otherwise fix with a warning, and what
// "-xerror" would turn into a failure). The output's times are counted in samples of
// `sample_rate`, so its stated length is exact; it is written as MP4 whatever its name.
std::vector<std::string> concat_arguments(const std::filesystem::path& list, const std::filesystem::path& output,
                                          std::uint32_t sample_rate);

struct JoinFailure {
  enum class Kind {
    CannotRun,  // the joiner could not be started (or was stopped): `text` is the cause
    Failed,     // the joiner exited with a failure: `text` is the cause (`ffmpeg_error_lines`);
                // its whole standard error is logged
    Unchecked,  // a part or the output could not be measured, or the output is short
    Publish,    // the checked output could not be synced or put in place
  };
  Kind kind = Kind::Failed;
  std::string text;
};

struct JoinRequest {
  std::filesystem::path ffmpeg;
  std::filesystem::path list;                // the concat list of `parts`, already written
  std::vector<std::filesystem::path> parts;  // in list order, for measuring
  // What `ffmpeg::read_media_length` gave for each part, when the caller has measured them
  // already (same order); empty: they are measured here.
  std::vector<ffmpeg::MediaLength> lengths;
  std::filesystem::path output;
  std::stop_token stop;                      // kills a running ffmpeg
};

// Joins the parts of `request.list` into `request.output` (replacing it) and returns
// the joined length in seconds. Measures each part (`ffmpeg::read_media_length`) and
// the joined file the same way: its duration must match the parts' sum within the
// tolerance, its audio packet count that of the parts exactly. On any
// failure the output path is untouched and the temporary file removed. Blocking; safe
// from several threads for different outputs. Failure texts (kind Unchecked and
// Publish):
//   "Checkpoint cannot be read: <path>: <cause>"
//   "Joined audio cannot be read: <cause>"
//   "Joined audio is <s> s long but the checkpoints hold <s> s"
//   "Joined audio holds <n> audio packets but the checkpoints hold <n>"
//   "Failed to save joined audio: <cause>"
std::expected<double, JoinFailure> join_audio_files(const JoinRequest& request);

}  // namespace velmora::audio
