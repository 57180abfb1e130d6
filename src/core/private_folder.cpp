/*
 * Makes a uniquely named folder under a given parent and removes it with its contents when the
 * owning object dies. Creation draws a random name, lets mkdir claim it, opens the result and
 * locks it through that descriptor. Losing the folder at any step before the lock is held starts
 * again with a new name.
 */
#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/file_io.h"
#include "core/random.h"

namespace velmora::core {
namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

}  // namespace

std::string random_name_part() {
  std::string part;
  // Eight bytes can yield fewer than six characters after skips, so more are drawn until the part
  // is full.
  while (part.size() < 6) {
    for (std::uint8_t byte : random_bytes(8)) {
      // Byte 247 gives index 61, the last character; 248 to 255 would favour A to H.
      if (byte >= 248) continue;  // 248 = 4 × 62: keeps the draw even
      part.push_back(kNameAlphabet[byte % kNameAlphabet.size()]);
      if (part.size() == 6) break;
    }
  }
  return part;
}

bool is_random_name_part(std::string_view part) {
  return part.size() == 6 &&
         std::all_of(part.begin(), part.end(), [](char c) { return kNameAlphabet.find(c) != std::string_view::npos; });
}

std::expected<PrivateFolder, std::string> PrivateFolder::create(const std::filesystem::path& parent,
                                                                std::string_view prefix, std::string_view suffix) {
  // A failed lstat passes through, leaving mkdir to report a missing parent.
  if (struct stat st{}; ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(parent.string() + " is a link, which is not followed");
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = parent / (std::string(prefix) + random_name_part() + std::string(suffix));
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      if (errno != EEXIST) return std::unexpected(os_error_text(errno));
      continue;
    }
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved first, since rmdir may overwrite errno.
      const int error = errno;
      // Gone before it could be opened: another copy's start took it for a leftover.
      if (error == ENOENT) continue;
      ::rmdir(candidate.c_str());
      return std::unexpected(os_error_text(error));
    }
    auto lock = PathLock::lock_created(fd, candidate);
    // Gone already: another copy's start took it for a crash's leftover.
    if (!lock) continue;
    return PrivateFolder(std::move(candidate), std::move(*lock));
  }
  return std::unexpected(os_error_text(EEXIST));
}

PrivateFolder::~PrivateFolder() {
  // A moved-from object has an empty path and must remove nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora::core
