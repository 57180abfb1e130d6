#include "core/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/random.h"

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

constexpr int kFreshNameAttempts = 8;

// `count` random bytes as hexadecimal digits.
std::string random_hex(std::size_t count) {
  std::string text;
  for (std::uint8_t byte : random_bytes(count)) text += fmt::format("{:02x}", byte);
  return text;
}

// Removes what is at `path` (a link itself, never its target). A file there that a write
// or a start's sweep holds (core/path_lock.h) is waited for first: the write puts it in
// place, the sweep removes it. 0 or the error number.
int remove_for_new_file(const std::filesystem::path& path) {
  const int held = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held >= 0) {
    while (::flock(held, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const int err = ::unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
  if (held >= 0) ::close(held);
  return err;
}

// Creates `path` as a new empty file for writing, without following a link there. What
// is already there (a temporary left by a failed write, or a link someone put in its
// place) is removed first (`remove_for_new_file`). The descriptor, or -1 with errno set.
int create_fresh(const std::filesystem::path& path, unsigned mode) {
  for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
    if (int err = remove_for_new_file(path); err != 0) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Marks the temporary `fd` at `path` as a write under way until it is closed (the lock of
// core/path_lock.h, which a start's sweep of temporaries leaves alone), waiting while a
// sweep holds it, and checks that `path` still names it (a sweep that took the lock first
// may have removed it). A file system without such locks counts as marked: a sweep
// cannot lock it either.
bool mark_under_way(int fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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

// Never destroyed: a writer on a thread that outlives main (a write stuck on a slow disk
// at exit) may still take or give back its turn while the process ends.
PathTurns& path_turns() {
  static auto* turns = new PathTurns;
  return *turns;
}

// What the writers of `path` take turns on: its temporary's absolute name.
std::string turn_key(const std::filesystem::path& path) {
  const std::filesystem::path temporary = atomic_temporary_path(path);
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(temporary, ec);
  return (ec ? temporary : key).lexically_normal().string();
}

struct PathTurn {
  explicit PathTurn(std::string p) : path(std::move(p)) { path_turns().acquire(path); }
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;
  ~PathTurn() { path_turns().release(path); }
  std::string path;
};

}  // namespace

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::symlink;
}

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

std::string FileReadError::message() const {
  switch (kind) {
    case Kind::NotRegular:
      return error_number == ELOOP ? std::string("is a link, which is not followed") : std::string("is not a regular file");
    case Kind::TooLarge: return fmt::format("is larger than {} bytes", limit);
    case Kind::Missing:
    case Kind::Failed: break;
  }
  return os_error_text(error_number);
}

std::string FileReadError::describe(const std::filesystem::path& path) const {
  if (kind == Kind::Missing || kind == Kind::Failed) return fmt::format("{}: {}", path.string(), message());
  return fmt::format("{} {}", path.string(), message());
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  using Kind = FileReadError::Kind;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(FileReadError{Kind::Missing, err});
    // O_NOFOLLOW gives ELOOP for a link (and EMLINK on some systems).
    if (err == ELOOP || err == EMLINK) return std::unexpected(FileReadError{Kind::NotRegular, ELOOP});
    if (err == ENXIO) return std::unexpected(FileReadError{Kind::NotRegular, err});  // a socket
    return std::unexpected(FileReadError{Kind::Failed, err});
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileReadError{Kind::Failed, err});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileReadError{Kind::NotRegular, 0});
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(FileReadError{Kind::TooLarge, 0, max_bytes});
  }
  auto bytes = read_all(fd, max_bytes);
  ::close(fd);
  if (!bytes) return std::unexpected(FileReadError{Kind::Failed, bytes.error()});
  // A file that grew after the fstat.
  if (bytes->size() > max_bytes) return std::unexpected(FileReadError{Kind::TooLarge, 0, max_bytes});
  return std::move(*bytes);
}

std::expected<void, int> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                          unsigned mode) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return std::unexpected(errno);
  struct stat st {};
  const int err_stat = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err_stat != 0) {
    ::close(in);
    return std::unexpected(err_stat);
  }
  const int out = create_fresh(target, mode);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return std::unexpected(err);
  }
  int err = 0;
  bool in_kernel = true;  // copy_file_range until the file system refuses it
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      n = ::read(in, buffer, sizeof buffer);
      if (n > 0) err = write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0 || err != 0) break;
  }
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(target.c_str());
    return std::unexpected(err);
  }
  return {};
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode) {
  const std::string name = path.filename().string();
  int fd = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < kFreshNameAttempts && fd < 0; ++attempt) {
    temporary = path.parent_path() / fmt::format(".{}.{}.tmp", name, random_hex(6));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
    if (fd >= 0 && !mark_under_way(fd, temporary)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::unexpected(os_error_text(EEXIST));
  // Closed only once it is in place: until then it is marked as a write under way.
  int err = write_all(fd, text);
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temporary.c_str());
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(os_error_text(err));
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

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                            unsigned mode) {
  using Step = AtomicWriteError::Step;
  const std::filesystem::path temporary = atomic_temporary_path(path);
  PathTurn turn(turn_key(path));

  int fd = -1;
  for (int attempt = 0; attempt < kFreshNameAttempts && fd < 0; ++attempt) {
    fd = create_fresh(temporary, mode);
    if (fd < 0) return std::unexpected(AtomicWriteError{Step::Write, errno});
    if (!mark_under_way(fd, temporary)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::unexpected(AtomicWriteError{Step::Write, ENOENT});
  // Closed only once it is in place: until then it is marked as a write under way.
  int err = write_all(fd, bytes);
  if (err == 0) err = fsync_fd(fd);
  if (err != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return std::unexpected(AtomicWriteError{Step::Write, err});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    return std::unexpected(AtomicWriteError{Step::Rename, err});
  }
  ::close(fd);  // its bytes are synced already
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

WriteTurnHold::WriteTurnHold(const std::filesystem::path& path) : key_(turn_key(path)) { path_turns().acquire(key_); }

void WriteTurnHold::release() {
  if (!std::exchange(held_, false)) return;
  path_turns().release(key_);
}

}  // namespace velmora::core
