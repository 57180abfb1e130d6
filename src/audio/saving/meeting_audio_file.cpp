/*
 * Searches a meeting folder in two passes: fixed names in order of preference, then a listing
 * filtered by extension. Both passes accept a candidate only through is_plain_file. File-system
 * errors count as no match, so an unreadable folder ends in the same error as an empty one.
 */
#include "audio/saving/meeting_audio_file.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "core/unicode.h"

namespace velmora::audio {
namespace {

// The order is the preference: with audio.wav and audio.mp4 both present, audio.mp4 is returned.
constexpr std::array<std::string_view, 10> kKnownNames = {
    "audio.mp4", "audio.m4a",     "audio.wav", "audio.mp3",  "audio.flac",
    "audio.ogg", "recording.mp4", "audio.mkv", "audio.webm", "audio.wma",
};

constexpr std::array<std::string_view, 10> kAudioExtensions = {
    "mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma",
};

bool has_audio_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // extension() keeps the dot: "Talk.MP4" gives ".MP4" and is compared as "mp4", while no
  // extension or a bare dot stops here.
  if (extension.size() < 2) return false;
  extension = core::to_lower_full(std::string_view(extension).substr(1));
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) != kAudioExtensions.end();
}

// A regular file itself: a link (to anything) or anything else at the name is not the
// meeting's audio.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, and on failure it yields a type that is not regular, so
  // ec needs no check.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_meeting_audio_file(const std::filesystem::path& meeting_folder) {
  std::error_code ec;
  for (std::string_view name : kKnownNames) {
    auto candidate = meeting_folder / name;
    if (is_plain_file(candidate)) return candidate;
  }
  std::filesystem::directory_iterator it(meeting_folder, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (has_audio_extension(it->path()) && is_plain_file(it->path())) return it->path();
    }
  }
  return std::unexpected("No audio file found in: " + meeting_folder.string());
}

}  // namespace velmora::audio
