// What the user is about to import: checking an audio file and reading its length.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "audio/decoder/decode_audio_file.h"
#include "core/json.h"

namespace velmora::audio {

// The extensions an imported file may have (compared lower-cased), in the order that
// messages and the file dialog's filter list them.
inline constexpr std::array<std::string_view, 10> kSupportedAudioExtensions = {
    "mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"};

// Files above 20 GiB are refused.
inline constexpr std::uint64_t kMaxAudioFileBytes = 20ull << 30;

struct AudioFileInfo {
  std::string path;      // as given
  std::string filename;  // the file stem; "Imported Audio" when there is none or it is not UTF-8
  double duration_seconds = 0.0;
  std::uint64_t size_bytes = 0;
  std::string format;  // the extension in capitals: "MP3"
};

// Fields in declaration order.
void to_json(core::Json& json, const AudioFileInfo& info);

// Checks that `path` exists, has a supported extension and is at most 20 GiB, and finds
// its length: from the container's stated frame count when it has one, otherwise by
// decoding the whole file in process (`decode_with_libav_into`, whatever the format: a
// Matroska, WebM or WMA file too, read as that container; no progress, the samples
// counted and not kept; with a warning naming why the container did not do). A length
// beyond what an import may hold (`decode.limits`) is refused, and a decoding stops
// before it passes it. Errors, in the order they can arise: "File does not exist:
// {path}", "Unsupported format: .{ext}. Supported: mp4, m4a, ...", "Cannot read file:
// {cause}", "File too large: {:.2}GB. Maximum supported size is 20GB", the bound's
// refusals (`LengthBound`), then the decoder's. Reads only, writes nothing; blocking (a
// fallback decode may take a while).
std::expected<AudioFileInfo, std::string> probe_audio_file(std::string_view path, const DecodeOptions& decode = {});

}  // namespace velmora::audio
