#include "audio/ffmpeg/probe.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "audio/ffmpeg/locate.h"
#include "core/process.h"
#include "core/unicode.h"

namespace velmora::audio::ffmpeg {
namespace {

// The value of "key=value" among `lines`, or none.
std::optional<std::string_view> entry(std::string_view lines, std::string_view key) {
  while (!lines.empty()) {
    auto end = lines.find('\n');
    auto line = lines.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return core::trim_unicode_white_space(line.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> find_ffprobe(const std::filesystem::path& ffmpeg) {
  if (auto beside = ffmpeg.parent_path() / kFfprobeProgramName; is_executable_file(beside)) return beside;
  const char* path = std::getenv("PATH");
  return search_program_in_path(kFfprobeProgramName, path ? path : "");
}

std::expected<MediaLength, std::string> probe_media_length(const std::filesystem::path& ffprobe,
                                                           const std::filesystem::path& file, std::stop_token stop) {
  core::ProcessRequest request;
  request.program = ffprobe;
  request.args = {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=nb_frames:format=duration",
                  "-of", "default=nw=1", file.string()};
  request.stop = stop;
  auto run = core::run_process(request);
  if (!run) {
    if (run.error().kind == core::ProcessError::Kind::Cancelled) return std::unexpected(std::string("FFprobe cancelled"));
    return std::unexpected("Failed to run FFprobe: " + run.error().message);
  }
  if (!run->status.success()) {
    auto err = core::lossy_utf8(run->err);
    auto trimmed = core::trim_unicode_white_space(err);
    return std::unexpected(trimmed.empty() ? "FFprobe failed with " + run->status.describe() : std::string(trimmed));
  }
  auto packets = number<std::uint64_t>(entry(run->out, "nb_frames"));
  if (!packets) return std::unexpected(std::string("no audio stream"));
  auto seconds = number<double>(entry(run->out, "duration"));
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return std::unexpected(std::string("no duration"));
  return MediaLength{*seconds, *packets};
}

}  // namespace velmora::audio::ffmpeg
