/*
 * Checks a file in steps that go from cheap to costly: existence, extension and size first, then
 * the length stated by the container. When the container yields no length, for whatever reason,
 * the file is decoded to its end into a sink that drops the samples. One length bound, measured
 * once, governs both ways. Small helpers derive the display name, the format and the extension
 * passed to libav from the path.
 */
#include "audio/import/audio_file_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/decoder/libav_decode.h"
#include "audio/ffmpeg/audio_container.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kAudioFileProbeTarget = "app_lib::audio::import";

// Changes only a to z, whatever the locale. That is enough for the caller, which passes an
// extension already found in the ASCII table: "flac" becomes "FLAC".
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The extension without its dot, as written; empty when there is none or it is not UTF-8.
std::string extension_text(const std::filesystem::path& path) {
  // "Talk.MP3" gives ".MP3" and so "MP3"; a name ending in a bare dot gives "." and so an empty
  // string.
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return core::is_valid_utf8(extension) ? extension : std::string();
}

// Only the last extension is dropped: "a.b.mp3" gives "a.b". A path that ends in a slash has no
// filename and gets the fallback name.
std::string file_stem_text(const std::filesystem::path& path) {
  if (!path.has_filename()) return "Imported Audio";
  std::string stem = path.stem().string();
  if (stem.empty() || stem == "." || stem == ".." || !core::is_valid_utf8(stem)) return "Imported Audio";
  return stem;
}

// The length the container states, or why it states none.
std::expected<double, std::string> duration_from_container(const std::filesystem::path& path) {
  // A Matroska, WebM or WMA name is read as that container only, as the decoding does.
  const std::string extension = extension_text(path);
  // Lower-cased for the lookup only, so "MKV" and "mkv" are treated alike; the open below gets the
  // extension as written.
  const auto named = container_named_by_extension(core::to_lower_full(extension));
  auto container = AudioContainer::open(path, extension, named ? named->demuxer : nullptr);
  if (!container) {
    // Either text ends up only in the caller's warning, because an error from this function leads
    // to the full decode.
    if (container.error().kind == ContainerError::Kind::Open) {
      return std::unexpected("Failed to open audio file: " + container.error().message);
    }
    return std::unexpected("Failed to probe audio format: " + container.error().message);
  }
  const AVStream* track = container->first_audio_track();
  if (!track) return std::unexpected(std::string("No audio track found in file"));
  const int rate = track->codecpar->sample_rate;
  // Has to precede the division below, which needs a positive rate: 441000 frames at 44100 Hz give
  // 10.0 seconds.
  if (rate <= 0) return std::unexpected(std::string("Unknown sample rate"));
  const std::optional<std::int64_t> frames = container->stated_frame_count(track);
  if (!frames) return std::unexpected(std::string("Frame count not available in metadata"));
  const double duration = static_cast<double>(*frames) / static_cast<double>(rate);
  VL_DEBUG(kAudioFileProbeTarget, "Extracted metadata: {}Hz, {} frames, {:.2f}s", rate, *frames, duration);
  VL_DEBUG(kAudioFileProbeTarget, "Got duration from metadata: {:.2f}s (fast path)", duration);
  return duration;
}

// Keeps nothing of the decoded audio: the decoding itself counts the samples.
class ProbeDurationSink final : public DecodedAudioSink {
 public:
  void start(std::uint32_t, std::uint16_t) override {}
  void append(std::span<const float>) override {}
};

}  // namespace

void to_json(core::Json& json, const AudioFileInfo& info) {
  json = core::Json::object();
  json["path"] = info.path;
  json["filename"] = info.filename;
  json["duration_seconds"] = info.duration_seconds;
  json["size_bytes"] = info.size_bytes;
  json["format"] = info.format;
}

std::expected<AudioFileInfo, std::string> probe_audio_file(std::string_view path_text, const DecodeOptions& decode) {
  const std::filesystem::path path(path_text);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("File does not exist: {}", path_text));

  const std::string extension = core::to_lower_full(extension_text(path));
  // A name without an extension yields an empty string, which is not in the table and is refused
  // as well.
  if (std::find(kSupportedAudioExtensions.begin(), kSupportedAudioExtensions.end(), extension) ==
      kSupportedAudioExtensions.end()) {
    return std::unexpected(
        fmt::format("Unsupported format: .{}. Supported: {}", extension, fmt::join(kSupportedAudioExtensions, ", ")));
  }
  // The size used below comes from this second call, so a file removed since the first one is
  // reported here with the system's error text.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Cannot read file: " + core::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxAudioFileBytes) {
    // Shown in units of 2^30 bytes: 23622320128 bytes read as 22.00GB. The 20 is a literal, so it
    // must change together with kMaxAudioFileBytes.
    return std::unexpected(fmt::format("File too large: {:.2f}GB. Maximum supported size is {}GB",
                                       static_cast<double>(size) / static_cast<double>(1ull << 30), 20));
  }

  AudioFileInfo info;
  info.path = std::string(path_text);
  info.filename = file_stem_text(path);
  info.size_bytes = size;
  info.format = ascii_upper(extension);

  // A file longer than an import could hold is refused here already.
  const LengthBound bound = LengthBound::measure(decode.limits);
  auto duration = duration_from_container(path);
  if (duration) {
    // A stated length beyond the bound ends the probe at once; only a missing length goes on to
    // the decode.
    if (auto refused = bound.refuse_stated(*duration)) return std::unexpected(std::move(*refused));
    info.duration_seconds = *duration;
    return info;
  }
  VL_WARN(kAudioFileProbeTarget, "Metadata extraction failed: {}, falling back to full decode", duration.error());
  // Only the length is wanted: decoded here, whatever the format (never converted by
  // ffmpeg, which would write a file), the samples counted and let go, never kept.
  const auto named = container_named_by_extension(extension);
  LibavDecodeOptions reading;
  reading.demuxer = named ? named->demuxer : nullptr;
  // The same bound as for a stated length, here applied while decoding, so a file that states no
  // length cannot get past the limit.
  reading.bound = bound;
  reading.stop = decode.stop;
  ProbeDurationSink counted;
  auto decoded = decode_with_libav_into(path, extension_text(path), counted, {}, reading);
  if (!decoded) return std::unexpected(decoded.error());
  info.duration_seconds = decoded->duration_seconds;
  return info;
}

}  // namespace velmora::audio
