#include "audio/ffmpeg/concat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

std::expected<ffmpeg::ProcessOutput, ffmpeg::ProcessError> run_concat(const std::filesystem::path& program,
                                                                      const std::filesystem::path& list,
                                                                      const std::filesystem::path& output,
                                                                      std::stop_token stop) {
  ffmpeg::ProcessRequest request;
  request.program = program;
  request.args = concat_arguments(list, output);
  request.stop = stop;
  return ffmpeg::run_process(request);
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(ffmpeg::os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(ffmpeg::os_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(ffmpeg::os_error_text(errno));
  return {};
}

}  // namespace velmora::audio
