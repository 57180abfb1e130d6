// The mark that a piece of work is under way in a folder or on a file, as every copy of
// the program (and every process of the user) can see it: an exclusive advisory lock
// (flock) on an open descriptor of it, held for as long as the work lasts. The kernel
// drops it when the descriptor is closed or the process ends, however it ends, so what a
// crash leaves is never marked, and what a running copy works in always is.
//
// The start of the program removes what crashes left behind; it takes the lock of each
// folder or file it would remove without waiting, and leaves what it cannot lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::core {

class PathLock {
 public:
  struct Refusal {
    enum class Kind {
      Held,    // another descriptor holds the lock: work is under way there
      Failed,  // it could not be opened or locked (`text` says why)
    };
    Kind kind = Kind::Failed;
    std::string text;  // the operating system's text
  };

  // Takes the lock of the folder or regular file at `path` without waiting. A link at
  // `path` is not followed and a pipe never waited on (both are `Failed`). A descriptor
  // of this process holding the lock counts as another holder. Blocking on the disk only.
  static std::expected<PathLock, Refusal> try_lock(const std::filesystem::path& path);
  // The same for the entry `name` of the folder open as `folder_fd`.
  static std::expected<PathLock, Refusal> try_lock_at(int folder_fd, const std::filesystem::path& name);

  // For the work that has just made `fd` (a folder or file it created at `path`; this
  // object owns the descriptor from now on, on failure too): takes its lock, waiting
  // while a start's sweep holds it, then checks that `path` still names it, as a sweep
  // that took the lock first may have removed it. Where the file system has no such
  // locks (some network file systems), the work goes on without one: a sweep cannot
  // lock it either, and leaves it. The error is the operating system's text ("No such
  // file or directory (os error 2)" when it is gone).
  static std::expected<PathLock, std::string> lock_created(int fd, const std::filesystem::path& path);
  // The same for what was made as `name` in the folder open as `folder_fd` (AT_FDCWD:
  // `name` is a path).
  static std::expected<PathLock, std::string> lock_created_at(int fd, int folder_fd, const std::filesystem::path& name);

  // True when `path` (a link not followed) still names what this lock holds: a sweep that
  // took the lock checks it before it removes the path, as a writer may have put a new
  // file of the same name there meanwhile.
  bool names(const std::filesystem::path& path) const;

  PathLock(PathLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  // Drops the lock.
  ~PathLock();

 private:
  explicit PathLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velmora::core
