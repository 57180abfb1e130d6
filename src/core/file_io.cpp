#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>


namespace velmora::core {
namespace {

// Writes all of `text` to `fd`; 0 or the error number.
int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder (or a pipe); nothing more can be done there.
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
  }
  return 0;
}

// 0 or the error number.
int sync_one(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync_fd(fd);
  ::close(fd);
  return err;
}

// Writers of the same file within this process take turns: they share its temporary name.
class PathTurns {
 public:
  void acquire(const std::string& path) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_.contains(path); });
    busy_.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(path);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> busy_;
};

PathTurns& path_turns() {
  static PathTurns turns;
  return turns;
}

struct PathTurn {
  explicit PathTurn(std::string p) : path(std::move(p)) { path_turns().acquire(path); }
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;
  ~PathTurn() { path_turns().release(path); }
  std::string path;
};

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::expected<std::string, int> read_all(int fd, std::size_t stop_after) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > stop_after) return bytes;
  }
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto bytes = read_all(fd);
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  if (int err = write_all(fd, text); err != 0) {
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> sync_path(const std::filesystem::path& path) {
  if (int err = sync_one(path); err != 0) return std::unexpected(os_error_text(err));
  return {};
}

std::filesystem::path atomic_temporary_path(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (!name.starts_with('.')) name.insert(0, ".");
  return path.parent_path() / (name + ".tmp");
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  using Step = AtomicWriteError::Step;
  const std::filesystem::path temporary = atomic_temporary_path(path);
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(temporary, ec);
  PathTurn turn((ec ? temporary : key).lexically_normal().string());

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(AtomicWriteError{Step::Write, errno});
  int err = write_all(fd, bytes);
  if (err == 0) err = fsync_fd(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(AtomicWriteError{Step::Write, err});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(AtomicWriteError{Step::Rename, err});
  }
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (err = sync_one(folder); err != 0) return std::unexpected(AtomicWriteError{Step::SyncFolder, err});
  return {};
}

std::expected<void, int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(err);
  // File systems without an exclusive rename: a hard link refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace velmora::core
