/*
 * Prepares an empty output file in a private folder, with one object owning both from before the
 * file exists.
 */
#include "audio/decoder/temporary_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_io.h"

namespace velmora::audio {

std::expected<TemporaryWav, std::string> TemporaryWav::create_beside(const std::filesystem::path& input) {
  std::filesystem::path folder = input.parent_path();
  // The parent of "talk.mp4" is empty, so the working folder is used; "media/talk.mp4" gives that
  // folder plus "media".
  if (folder.empty() || folder.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec.message());
    folder = folder.empty() ? cwd : cwd / folder;
  }
  auto made = core::PrivateFolder::create(folder, kTemporaryWavPrefix);
  if (!made) return std::unexpected(std::move(made.error()));
  TemporaryWav wav(std::move(*made));
  const int fd = ::open(wav.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // `errno` is read before `wav` is destroyed, so the cleanup cannot overwrite it.
  if (fd < 0) return std::unexpected(core::os_error_text(errno));  // `wav` removes the folder
  ::close(fd);  // ffmpeg writes it by name
  return wav;
}

}  // namespace velmora::audio
