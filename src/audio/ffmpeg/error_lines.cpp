#include "audio/ffmpeg/error_lines.h"

#include <array>
#include <vector>

namespace velmora::audio::ffmpeg {
namespace {

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

// A line of ffmpeg's own report (banner, streams, progress) rather than of a failure.
bool is_report_line(std::string_view line) {
  if (line.front() == ' ' || line.front() == '\t') return true;
  constexpr std::array<std::string_view, 7> heads = {
      "ffmpeg version", "Input #", "Output #", "Stream mapping:", "Press [q]", "size=", "frame="};
  for (auto head : heads) {
    if (line.starts_with(head)) return true;
  }
  return line.find("muxing overhead") != std::string_view::npos;
}

// "[concat @ 0x55d0c2a4b7c0] Impossible to open ..." without the part's name and address.
std::string_view without_context(std::string_view line) {
  if (!line.starts_with('[')) return line;
  const auto close = line.find("] ");
  if (close == std::string_view::npos || line.substr(0, close).find(" @ 0x") == std::string_view::npos) return line;
  return line.substr(close + 2);
}

}  // namespace

std::string ffmpeg_error_lines(std::string_view output, std::size_t most) {
  std::vector<std::string_view> causes;
  std::string_view last_line;
  // Progress lines end with a carriage return, the rest with a line feed.
  while (!output.empty()) {
    const auto end = output.find_first_of("\r\n");
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (trimmed(line).empty()) continue;
    last_line = line;
    if (!is_report_line(line)) causes.push_back(without_context(trimmed(line)));
  }
  if (causes.empty()) return std::string(trimmed(last_line));
  std::string text;
  for (std::size_t i = causes.size() > most ? causes.size() - most : 0; i < causes.size(); ++i) {
    if (!text.empty()) text += "; ";
    text += causes[i];
  }
  return text;
}

}  // namespace velmora::audio::ffmpeg
