/*
 * Ties an exclusive flock to the lifetime of an object that owns a descriptor. One route opens an
 * existing entry and gives up at once when another holder has it. The other adopts a descriptor
 * the caller has just made, waits for the lock, then compares device and inode to learn whether
 * the name still leads to it. The versions that take a plain path forward to the folder-relative
 * ones with AT_FDCWD.
 */
#include "core/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace velmora::core {
namespace {

void lock_waiting(int fd) {
  // A failure other than an interruption: a file system without these locks.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<PathLock, PathLock::Refusal> PathLock::try_lock(const std::filesystem::path& path) {
  return try_lock_at(AT_FDCWD, path);
}

std::expected<PathLock, PathLock::Refusal> PathLock::try_lock_at(int folder_fd, const std::filesystem::path& name) {
  // O_NONBLOCK: a pipe at the path is not waited on; O_NOFOLLOW: a link is not followed.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Refusal{Refusal::Kind::Failed, os_error_text(errno)});
  // The object owns the descriptor from here, so each early return below also closes it.
  PathLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Refusal{Refusal::Kind::Failed, os_error_text(errno)});
  // The kind is read from the open descriptor, not the path, so what is tested is what gets
  // locked.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    return std::unexpected(Refusal{Refusal::Kind::Failed, os_error_text(EINVAL)});
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(Refusal{Refusal::Kind::Held, os_error_text(errno)});
    return std::unexpected(Refusal{Refusal::Kind::Failed, os_error_text(errno)});
  }
  return lock;
}

std::expected<PathLock, std::string> PathLock::lock_created(int fd, const std::filesystem::path& path) {
  return lock_created_at(fd, AT_FDCWD, path);
}

std::expected<PathLock, std::string> PathLock::lock_created_at(int fd, int folder_fd,
                                                               const std::filesystem::path& name) {
  PathLock lock(fd);
  lock_waiting(fd);
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0) return std::unexpected(os_error_text(errno));
  if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_error_text(errno));
  // If the entry was removed during the wait, flock still succeeds on the unlinked one, and a new
  // entry of the same name has another inode. Inode numbers are unique only within one device, so
  // both are compared.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::unexpected(os_error_text(ENOENT));
  return lock;
}

bool PathLock::names(const std::filesystem::path& path) const {
  struct stat held {
  }, named{};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

PathLock& PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    // Closing drops the lock held so far before the other's is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PathLock::~PathLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::core
