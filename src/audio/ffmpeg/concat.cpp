#include "audio/ffmpeg/concat.h"

namespace velmora::audio {

std::expected<std::string, std::string> concat_list_line(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("Cannot list a checkpoint whose path holds a line break: " + text);
  }
  std::string line = "file '";
  for (char c : text) {
    if (c == '\'') line += "'\\''";
    else line += c;
  }
  line += "'\n";
  return line;
}

std::vector<std::string> concat_arguments(const std::filesystem::path& list, const std::filesystem::path& output) {
  return {"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-y", output.string()};
}

std::expected<core::ProcessOutput, core::ProcessError> run_concat(const std::filesystem::path& program,
                                                                      const std::filesystem::path& list,
                                                                      const std::filesystem::path& output,
                                                                      std::stop_token stop) {
  core::ProcessRequest request;
  request.program = program;
  request.args = concat_arguments(list, output);
  request.stop = stop;
  return core::run_process(request);
}

}  // namespace velmora::audio
