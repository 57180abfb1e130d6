#include "audio/decoder/temporary_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/file_io.h"
#include "core/random.h"

namespace velmora::audio {
namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

// Six characters drawn evenly from the 62 letters and digits.
std::string random_name_part() {
  std::string part;
  while (part.size() < 6) {
    for (std::uint8_t byte : core::random_bytes(8)) {
      if (byte >= 248) continue;  // 248 = 4 × 62: keeps the draw even
      part.push_back(kNameAlphabet[byte % kNameAlphabet.size()]);
      if (part.size() == 6) break;
    }
  }
  return part;
}

}  // namespace

std::expected<TemporaryWav, std::string> TemporaryWav::create_beside(const std::filesystem::path& input) {
  std::filesystem::path folder = input.parent_path();
  if (folder.empty() || folder.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec.message());
    folder = folder.empty() ? cwd : cwd / folder;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = folder / (kTemporaryWavPrefix + random_name_part());
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(core::os_error_text(errno));
    }
    TemporaryWav made(std::move(candidate));
    const int fd = ::open(made.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(core::os_error_text(errno));  // `made` removes the folder
    ::close(fd);  // ffmpeg writes it by name
    return made;
  }
  return std::unexpected(core::os_error_text(EEXIST));
}

TemporaryWav::~TemporaryWav() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velmora::audio
