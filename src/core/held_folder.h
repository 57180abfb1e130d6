// A folder opened once and held for the whole of a piece of work: the door through which
// the program reads, writes and removes in a folder that others can write beside (a
// meeting folder of the user's recordings folder, a model's staging folder).
//
// The folder is opened without following a link, and the work done through this object
// happens in the folder that was opened, whatever is put at its path meanwhile (a link
// to a folder elsewhere, another folder): files are made, written, renamed and removed
// relative to the held descriptor (openat, renameat, unlinkat, fstatat), and no link is
// entered on the way. Work that must name the folder by its path (another program given
// a path, code that takes paths) asks `in_place` right before it starts.
//
// One object is used by one thread at a time; distinct objects may name one folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace velmora::core {

class HeldFolder {
 public:
  // Why a folder was not opened.
  struct Refusal {
    enum class Kind {
      Missing,    // nothing at the path (or on the way to it)
      Link,       // the folder, or a folder on the way below the root, is a link
      Outside,    // not inside the folder it must lie in
      NotFolder,  // something else stands there (a file, a pipe)
      Failed,     // any other failure to open it (`error_number`)
    };
    Kind kind = Kind::Failed;
    int error_number = 0;
    // "is a link, which is not followed", "is not a folder", "is outside <root>", or the
    // operating system's text ("No such file or directory (os error 2)").
    std::string message() const;
    // The same with the folder's path: "/m/x is a link, which is not followed", and for
    // the operating system's texts "/m/x: No such file or directory (os error 2)".
    std::string describe(const std::filesystem::path& folder) const;
    std::filesystem::path root;  // Outside: the folder it must lie in
  };

  // Opens `folder`, which must lie inside `root` (whole components, not `root` itself),
  // one component at a time from `root` down, none of them followed if it is a link.
  // `root` itself may be a link (the user's own choice, such as a recordings folder kept
  // on another disk), and `folder` may name it by either of its paths. "." and ".."
  // steps are resolved first, on the path as written.
  static std::expected<HeldFolder, Refusal> open_inside(const std::filesystem::path& folder,
                                                        const std::filesystem::path& root);

  // Opens the folder at `path` itself; a link there is not followed (`Link`).
  static std::expected<HeldFolder, Refusal> open(const std::filesystem::path& path);

  // Makes the folder at `path` when it is missing (mode 0700, and so its missing parents,
  // core/paths.h `create_private_folders`), then opens it as `open` does: a link there
  // is neither followed nor replaced.
  static std::expected<HeldFolder, Refusal> make(const std::filesystem::path& path);

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  // The path it was opened by (without a trailing separator), for messages, answers and
  // the work that needs a path.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  int fd() const { return fd_; }

  // True while `path()` still names this folder: the same device and inode there, and
  // no link.
  bool in_place() const;

  // True when the entry `name` of this folder is `other` itself (not a link to it).
  bool holds(std::string_view name, const HeldFolder& other) const;

  // `write_file_atomically` of the file `name` in this folder.
  std::expected<void, AtomicWriteError> write_file_atomically(std::string_view name, std::string_view bytes,
                                                              unsigned mode = 0644) const;

  // `copy_to_new_file` from `source` to the new file `name` in this folder.
  std::expected<void, int> copy_in(const std::filesystem::path& source, std::string_view name, unsigned mode) const;

  // Removes the entry `name` of this folder with everything in it; a link is removed as
  // the link it is, and nothing is entered through one. False when nothing was there.
  // The error is the errno value of the first removal that failed.
  std::expected<bool, int> remove_tree(std::string_view name) const;

  // Renames the entry `from` of this folder to `to` in this folder, replacing what is at
  // `to` as rename(2) does. The error is the errno value.
  std::expected<void, int> rename(std::string_view from, std::string_view to) const;

 private:
  HeldFolder(int fd, std::filesystem::path path, dev_t device, ino_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  static std::expected<HeldFolder, Refusal> held(int fd, std::filesystem::path path);

  int fd_ = -1;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace velmora::core
