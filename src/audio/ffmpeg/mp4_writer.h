// Writing packets of an AAC stream into an MP4 file with libavformat's mp4 muxer: one
// audio track, its index at the front of the file (fast start).
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "audio/ffmpeg/aac_encoder.h"

namespace velmora::audio::ffmpeg {

// Where the packets lie in their stream.
enum class StreamPart {
  Start,         // the stream's first packets: the file skips the priming (edit list)
  Continuation,  // packets after others: the file starts at timestamp 0 with no priming
};

// Writes `packets` (at least one) of the stream of `format` as a new MP4 file at `path`.
// The file is made in a private folder beside it (`core::PrivateFolder`: nobody else can
// put a link where libav writes), synced, and only then given its name, which must not
// exist yet; the folder is synced afterwards (a failure of that is only logged). So
// `path` is either absent or the whole file, also after a crash. On a failure nothing is
// left at `path` or in the private folder, which goes too. `stop` is checked between
// packets. Errors: "Checkpoint file already exists: <path>", "Checkpoint encoding
// cancelled", "Failed to write <path>: <cause>" (libav's or the operating system's
// text). Blocking; safe from several threads for different paths.
std::expected<void, std::string> write_aac_mp4(const AacStreamFormat& format, const AacPackets& packets,
                                               StreamPart part, const std::filesystem::path& path,
                                               std::stop_token stop = {});

}  // namespace velmora::audio::ffmpeg
