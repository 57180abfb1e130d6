/*
 * Opens a folder without following a link at its last component, keeps the descriptor and works on
 * the folder's entries relative to it. `open`, `make` and `open_inside` normalise the path as
 * text, then pass a fresh descriptor to `held`, which records the device and inode that `in_place`
 * and `holds` compare later. A failed open becomes a `Refusal` that says what kind of obstacle was
 * met. Tree removal goes depth first through descriptors of its own instead of building paths. The
 * object owns its descriptor, hands it on when moved and closes it when destroyed.
 */
#include "core/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/paths.h"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using Refusal = HeldFolder::Refusal;

// An absolute path free of "." and ".." steps and of a trailing separator.
fs::path folder_form(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path normal = (ec ? path : absolute).lexically_normal();
  // "/m/x/" normalises to a path with an empty last component, which is dropped here to give
  // "/m/x"; otherwise `filename` would be empty. The root "/" stays as it is.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The components of `path` below `root`, when `root`'s are its first ones and it has at
// least one more.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so the root "/m" does not match "/mx/a". For "/m/x/y" the
  // comparison stops at "x" and the result is "x/y"; a path equal to the root leaves no rest and
  // gives nothing.
  auto [root_end, rest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (root_end != root.end() || rest == path.end()) return std::nullopt;
  fs::path relative;
  for (; rest != path.end(); ++rest) relative /= *rest;
  return relative;
}

Refusal refused(Refusal::Kind kind, int error_number = 0) {
  Refusal refusal;
  refusal.kind = kind;
  refusal.error_number = error_number;
  return refusal;
}

// Why `name` (in the folder `folder_fd`, or a path with AT_FDCWD) could not be opened as
// a folder without following a link: with O_NOFOLLOW and O_DIRECTORY a link gives
// ENOTDIR (ELOOP on some systems), like a file does, so what stands there is looked at.
Refusal refusal_of(int error_number, int folder_fd, const char* name) {
  if (error_number == ENOTDIR || error_number == ELOOP || error_number == EMLINK) {
    struct stat st {};
    // A link is reported as ELOOP whichever errno the open gave. When this look fails or finds no
    // link, the original error decides the kind.
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return refused(Refusal::Kind::Link, ELOOP);
    }
    if (error_number == ENOTDIR) return refused(Refusal::Kind::NotFolder, error_number);
  }
  if (error_number == ENOENT) return refused(Refusal::Kind::Missing, error_number);
  return refused(Refusal::Kind::Failed, error_number);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes everything inside the folder open as `fd` (which it closes), entering no link.
int remove_contents(int fd) {
  // On success the stream owns `fd`, and closedir closes it at the end; on failure `fd` still has
  // to be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // The names are gathered before anything is removed, because what readdir returns is not
  // dependable for entries removed during the listing.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // The first error is kept and the loop goes on, so one stubborn entry does not save the others.
  // ENOENT from the stat or from a removal does not count, as the entry is already gone.
  int err = 0;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && err == 0) err = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name.c_str(), kFolderFlags);
      if (child < 0) {
        if (err == 0) err = errno;
        continue;
      }
      // The inner call closes `child`. If something inside could not be removed, removing the
      // folder fails as well, but `err` already holds the earlier cause.
      if (const int inner = remove_contents(child); inner != 0 && err == 0) err = inner;
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) err = errno;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT && err == 0) {
      err = errno;
    }
  }
  ::closedir(dir);
  return err;
}

}  // namespace

std::string Refusal::message() const {
  switch (kind) {
    case Kind::Link:
      return "is a link, which is not followed";
    case Kind::NotFolder:
      return "is not a folder";
    case Kind::Outside:
      return "is outside " + root.string();
    case Kind::Missing:
    case Kind::Failed:
      break;
  }
  return os_error_text(error_number);
}

std::string Refusal::describe(const fs::path& folder) const {
  if (kind == Kind::Missing || kind == Kind::Failed) return folder.string() + ": " + message();
  return folder.string() + " " + message();
}

// Takes ownership of `fd`, also on failure. While the descriptor stays open the inode number
// cannot be given to another folder, so device and inode together identify this one.
std::expected<HeldFolder, Refusal> HeldFolder::held(int fd, fs::path path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(refused(Refusal::Kind::Failed, err));
  }
  return HeldFolder(fd, std::move(path), st.st_dev, st.st_ino);
}

std::expected<HeldFolder, Refusal> HeldFolder::open_inside(const fs::path& folder, const fs::path& root) {
  const fs::path wanted = folder_form(folder);
  fs::path base = folder_form(root);
  auto relative = below(wanted, base);
  if (!relative) {
    // The folder named through the other path of a root that is a link, or of one of
    // the folders above it: compared with both resolved, all but the folder's own name.
    std::error_code ec;
    const fs::path resolved_root = fs::weakly_canonical(base, ec);
    const fs::path resolved_parent = ec ? fs::path() : fs::weakly_canonical(wanted.parent_path(), ec);
    // The last name is left unresolved, so a link standing there is still refused by the loop
    // below. With "/r" a link to "/disk/r", the folder "/disk/r/m" gives the relative path "m"
    // under the base "/disk/r".
    if (!ec && wanted.has_filename()) relative = below(resolved_parent / wanted.filename(), folder_form(resolved_root));
    if (!relative) {
      Refusal outside = refused(Refusal::Kind::Outside);
      outside.root = root;
      return std::unexpected(outside);
    }
    base = resolved_root;
  }
  // O_NOFOLLOW is left out for the root alone, since it may be a link.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Nothing inside a root that is not there.
    return std::unexpected(err == ENOENT ? refused(Refusal::Kind::Missing, err) : refused(Refusal::Kind::Failed, err));
  }
  for (const auto& part : *relative) {
    const int next = ::openat(fd, part.c_str(), kFolderFlags);
    if (next < 0) {
      // This must come before the close: it needs the errno of the failed open and looks the name
      // up again through `fd`.
      const Refusal refusal = refusal_of(errno, fd, part.c_str());
      ::close(fd);
      return std::unexpected(refusal);
    }
    ::close(fd);
    // Each step starts from the folder just opened, so swapping a folder higher up in the path
    // cannot redirect the rest of the walk.
    fd = next;
  }
  return held(fd, wanted);
}

std::expected<HeldFolder, Refusal> HeldFolder::open(const fs::path& path) {
  const fs::path wanted = folder_form(path);
  const int fd = ::open(wanted.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(refusal_of(errno, AT_FDCWD, wanted.c_str()));
  return held(fd, wanted);
}

std::expected<HeldFolder, Refusal> HeldFolder::make(const fs::path& path) {
  const fs::path wanted = folder_form(path);
  struct stat st {};
  // lstat also finds a link whose target is missing, so nothing is made in its place and `open`
  // refuses it. Other lstat errors are left for `open` to meet and report.
  if (::lstat(wanted.c_str(), &st) != 0 && errno == ENOENT) {
    // The result can be dropped: if a parent is still missing, the mkdir below fails and supplies
    // the error.
    if (wanted.has_parent_path()) (void)create_private_folders(wanted.parent_path());
    // One made by another maker meanwhile is opened like one that was there.
    if (::mkdir(wanted.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(refusal_of(errno, AT_FDCWD, wanted.c_str()));
    }
  }
  return open(wanted);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  // Without this check, assigning an object to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFolder::in_place() const {
  struct stat st {};
  // The answer holds for the moment of the call only; the path can be given to something else
  // right after.
  return ::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

bool HeldFolder::holds(std::string_view name, const HeldFolder& other) const {
  struct stat st {};
  // The system call needs a terminated string, which a string_view does not promise.
  const std::string entry(name);
  return ::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == other.device_ && st.st_ino == other.inode_;
}

std::expected<void, AtomicWriteError> HeldFolder::write_file_atomically(std::string_view name, std::string_view bytes,
                                                                        unsigned mode) const {
  return write_file_atomically_at(fd_, path_, name, bytes, mode);
}

std::expected<void, int> HeldFolder::copy_in(const fs::path& source, std::string_view name, unsigned mode) const {
  return copy_to_new_file_at(source, fd_, name, mode);
}

std::expected<bool, int> HeldFolder::remove_tree(std::string_view name) const {
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // If a link replaces the folder after the check above, O_NOFOLLOW makes this open fail instead
    // of entering it.
    const int child = ::openat(fd_, entry.c_str(), kFolderFlags);
    if (child < 0) return std::unexpected(errno);
    // Returning here keeps the real cause; removing the folder while entries remain would only
    // report that it is not empty.
    if (const int err = remove_contents(child); err != 0) return std::unexpected(err);
    if (::unlinkat(fd_, entry.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
    return true;
  }
  if (::unlinkat(fd_, entry.c_str(), 0) != 0) return std::unexpected(errno);
  return true;
}

std::expected<void, int> HeldFolder::rename(std::string_view from, std::string_view to) const {
  const std::string a(from), b(to);
  // Both names are looked up from the same descriptor, so the rename stays in the held folder even
  // when its path now names another one.
  if (::renameat(fd_, a.c_str(), fd_, b.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace velmora::core
