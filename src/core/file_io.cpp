#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/path_lock.h"
#include "core/private_folder.h"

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

// Creates `where` (relative to `folder_fd`, or a path with AT_FDCWD) as a new empty
// file for writing, without following a link there. What is already there (a file left
// by a failed write, or a link someone put in its place) is removed first: unlink takes
// away the link itself, never its target. The descriptor, or -1 with errno set.
int create_fresh(int folder_fd, const std::string& where, unsigned mode) {
  for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
    int fd = ::openat(folder_fd, where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlinkat(folder_fd, where.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Writers of the same file within this process take turns, so that the last write wins.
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

// What the writers of `path` take turns on: its absolute name.
std::string turn_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  return (ec ? path : key).lexically_normal().string();
}

// The refusals of `WriteRefusal`, by the writes' turn keys: none in the program itself.
class Refusals {
 public:
  void add(const std::string& key, int error_number) {
    std::lock_guard lock(mutex_);
    held_.emplace(key, error_number);
  }
  void remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Holds nest: the latest one of `key` ends first.
    if (auto [first, last] = held_.equal_range(key); first != last) held_.erase(std::prev(last));
  }
  // The error the latest refusal of `key` gives, 0 when none holds.
  int error_for(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto [first, last] = held_.equal_range(key);
    return first == last ? 0 : std::prev(last)->second;
  }

 private:
  std::mutex mutex_;
  std::multimap<std::string, int> held_;
};

Refusals& refusals() {
  static auto* held = new Refusals;
  return *held;
}

struct PathTurn {
  explicit PathTurn(std::string p) : path(std::move(p)) { path_turns().acquire(path); }
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;
  ~PathTurn() { path_turns().release(path); }
  std::string path;
};

// A temporary file of one write, made exclusively under a fresh name in the folder open
// as `folder_fd` (AT_FDCWD: the folder `folder`, by path) and locked while it exists, so
// that a start's sweep in another copy leaves it. Removed again unless published.
class TemporaryFile {
 public:
  // `fd()` is -1, with `error()` set, when no such file could be made.
  TemporaryFile(int folder_fd, std::filesystem::path folder, std::string_view name, unsigned mode)
      : folder_fd_(folder_fd), folder_(std::move(folder)) {
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
      name_ = temporary_name_for(name);
      tried_ = name_;
      const std::string at = where(name_);
      fd_ = ::openat(folder_fd_, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode));
      if (fd_ < 0) {
        error_ = errno;
        name_.clear();
        if (error_ == EEXIST) continue;
        return;
      }
      const int lock_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (lock_fd < 0) {
        error_ = errno;
        discard();
        return;
      }
      auto lock = PathLock::lock_created_at(lock_fd, folder_fd_, at);
      if (lock) {
        lock_.emplace(std::move(*lock));
        error_ = 0;
        return;
      }
      // Taken away by a start's sweep before the lock was held: another name.
      ::close(std::exchange(fd_, -1));
      name_.clear();
      error_ = ENOENT;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  int fd() const { return fd_; }
  int error() const { return error_; }
  // The temporary's path (the last name tried, when none could be made).
  std::filesystem::path shown() const { return folder_ / tried_; }

  // Closes the descriptor; 0 or the error number.
  int close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1)) != 0 ? errno : 0;
  }
  // Renames the file over `final_name` in its folder; 0 or the error number.
  int publish(std::string_view final_name) {
    if (::renameat(folder_fd_, where(name_).c_str(), folder_fd_, where(final_name).c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  std::string where(std::string_view name) const {
    return folder_fd_ == AT_FDCWD ? (folder_ / name).string() : std::string(name);
  }
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!name_.empty()) ::unlinkat(folder_fd_, where(name_).c_str(), 0);
    name_.clear();
    lock_.reset();
  }

  int folder_fd_;
  std::filesystem::path folder_;
  std::string name_;  // the temporary's name while it exists
  std::string tried_;
  int fd_ = -1;
  int error_ = 0;
  std::optional<PathLock> lock_;
};

// The folder of `path` for the writes by path ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::expected<void, AtomicWriteError> write_atomically(int folder_fd, const std::filesystem::path& folder,
                                                       std::string_view name, std::string_view bytes, unsigned mode) {
  using Step = AtomicWriteError::Step;
  TemporaryFile temporary(folder_fd, folder, name, mode);
  if (temporary.fd() < 0) return std::unexpected(AtomicWriteError{Step::Write, temporary.error(), temporary.shown()});
  const std::filesystem::path shown = temporary.shown();
  int err = write_all(temporary.fd(), bytes);
  if (err == 0) err = fsync_fd(temporary.fd());
  if (const int closed = temporary.close(); err == 0) err = closed;
  if (err != 0) return std::unexpected(AtomicWriteError{Step::Write, err, shown});
  if (err = temporary.publish(name); err != 0) return std::unexpected(AtomicWriteError{Step::Rename, err, shown});
  err = folder_fd == AT_FDCWD ? sync_one(folder) : fsync_fd(folder_fd);
  if (err != 0) return std::unexpected(AtomicWriteError{Step::SyncFolder, err, shown});
  return {};
}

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

std::expected<int, FileReadError> open_regular_file(const std::filesystem::path& path) {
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
  // A regular file: reads from it may block on the disk only, as they should.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  using Kind = FileReadError::Kind;
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileReadError{Kind::Failed, err});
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

namespace {

// Copies the regular file at `source` into the new file `where` of `folder_fd` (see
// `copy_to_new_file`).
std::expected<void, int> copy_into(const std::filesystem::path& source, int folder_fd, const std::string& where,
                                   unsigned mode) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return std::unexpected(errno);
  struct stat st {};
  const int err_stat = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err_stat != 0) {
    ::close(in);
    return std::unexpected(err_stat);
  }
  const int out = create_fresh(folder_fd, where, mode);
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
    ::unlinkat(folder_fd, where.c_str(), 0);
    return std::unexpected(err);
  }
  return {};
}

}  // namespace

std::expected<void, int> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                          unsigned mode) {
  return copy_into(source, AT_FDCWD, target.string(), mode);
}

std::expected<void, int> copy_to_new_file_at(const std::filesystem::path& source, int folder_fd, std::string_view name,
                                             unsigned mode) {
  return copy_into(source, folder_fd, std::string(name), mode);
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode) {
  TemporaryFile temporary(AT_FDCWD, folder_of(path), path.filename().string(), mode);
  if (temporary.fd() < 0) return std::unexpected(os_error_text(temporary.error()));
  int err = write_all(temporary.fd(), text);
  if (const int closed = temporary.close(); err == 0) err = closed;
  if (err == 0) err = temporary.publish(path.filename().string());
  if (err != 0) return std::unexpected(os_error_text(err));
  return {};
}

std::expected<void, std::string> sync_path(const std::filesystem::path& path) {
  if (int err = sync_one(path); err != 0) return std::unexpected(os_error_text(err));
  return {};
}

std::string temporary_name_for(std::string_view name) {
  std::string temporary(name);
  if (!temporary.starts_with('.')) temporary.insert(0, ".");
  return temporary + "." + random_name_part() + ".tmp";
}

bool is_temporary_name(std::string_view name) {
  // ".<name>.<random>.tmp" with a name of at least one character.
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t random_length = 6;
  constexpr std::size_t shortest = 1 + 1 + 1 + random_length + suffix.size();
  if (name.size() < shortest || !name.starts_with('.') || !name.ends_with(suffix)) return false;
  const auto random_at = name.size() - suffix.size() - random_length;
  return name[random_at - 1] == '.' && is_random_name_part(name.substr(random_at, random_length));
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                            unsigned mode) {
  return write_file_atomically_at(AT_FDCWD, folder_of(path), path.filename().string(), bytes, mode);
}

std::expected<void, AtomicWriteError> write_file_atomically_at(int folder_fd, const std::filesystem::path& folder,
                                                               std::string_view name, std::string_view bytes,
                                                               unsigned mode) {
  PathTurn turn(turn_key(folder / name));
  if (const int refused = refusals().error_for(turn.path); refused != 0) {
    return std::unexpected(AtomicWriteError{AtomicWriteError::Step::Write, refused, folder / temporary_name_for(name)});
  }
  return write_atomically(folder_fd, folder, name, bytes, mode);
}

std::vector<std::filesystem::path> sweep_stale_temporary_files(const std::filesystem::path& folder,
                                                               bool (*is_temporary)(std::string_view)) {
  std::vector<std::filesystem::path> removed;
  // Opened without following a link: what is swept is this folder's own.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return removed;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return removed;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temporary(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Held while a write of a running copy of the program (or of this one) is under way.
    auto in_use = PathLock::try_lock_at(dir_fd, name);
    if (!in_use) continue;
    struct stat locked {};
    if (::fstatat(dir_fd, name.c_str(), &locked, AT_SYMLINK_NOFOLLOW) != 0 || locked.st_ino != st.st_ino) continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) removed.push_back(folder / name);
  }
  ::closedir(dir);
  return removed;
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

WriteRefusal::WriteRefusal(const std::filesystem::path& path, int error_number) : key_(turn_key(path)) {
  refusals().add(key_, error_number);
}

WriteRefusal::~WriteRefusal() { refusals().remove(key_); }

WriteTurnHold::WriteTurnHold(const std::filesystem::path& path) : key_(turn_key(path)) { path_turns().acquire(key_); }

void WriteTurnHold::release() {
  if (!std::exchange(held_, false)) return;
  path_turns().release(key_);
}

}  // namespace velmora::core
