// Reading and writing whole files, making them durable, and the operating system's
// error texts. Every descriptor opened here is close-on-exec and closed before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Everything `fd` gives until its end, read in blocks (a read interrupted by a signal is
// tried again), or, once more than `stop_after` bytes have come, those bytes (so a caller
// with a limit sees that it was passed without reading the rest). The descriptor stays
// open. The error is the errno value of the read that failed.
std::expected<std::string, int> read_all(int fd,
                                         std::size_t stop_after = std::numeric_limits<std::size_t>::max());

// The whole content of the file at `path` (read until its end, so also files whose size
// the system does not know, such as those under /proc). The error is the errno value.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Why `read_regular_file` gave nothing.
struct FileReadError {
  enum class Kind {
    Missing,     // nothing at the path
    NotRegular,  // a link, a folder, a pipe, a socket or a device
    TooLarge,    // more than the limit
    Failed,      // any other failure to open or read
  };
  Kind kind = Kind::Failed;
  int error_number = 0;        // Missing, Failed: the errno value
  std::uint64_t limit = 0;     // TooLarge: the limit
  // "No such file or directory (os error 2)", "is a link, which is not followed", "is
  // not a regular file", "is larger than 4194304 bytes", or the operating system's text.
  std::string message() const;
  // The same with the file's path: "/d/x.json is not a regular file", and for the
  // operating system's texts "/d/x.json: No such file or directory (os error 2)".
  std::string describe(const std::filesystem::path& path) const;
};

// The whole content of the regular file at `path`, for files that others may have put
// there (settings, metadata): a link as its last component is not followed and a pipe
// or device is never waited on (the open uses O_NOFOLLOW and O_NONBLOCK, then fstat),
// and a file of more than `max_bytes` is refused without being read. Never blocks on
// anything but the disk.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Opens the regular file at `path` for reading the same way, without reading it: a link
// as its last component is not followed and a pipe, socket or device is refused at once
// (`NotRegular`), never waited on. The descriptor (close-on-exec, blocking again), which
// the caller closes; `TooLarge` is never the answer.
std::expected<int, FileReadError> open_regular_file(const std::filesystem::path& path);

// True when `path` itself is a symbolic link (its target not looked at); false when
// nothing, or anything else, is there.
bool is_link(const std::filesystem::path& path);

// The mode of the files that only their owner may read: a meeting's recordings and
// transcripts.
inline constexpr unsigned kPrivateFileMode = 0600;

// Copies the regular file at `source` (a link there is followed: it is the user's
// choice) to a new file at `target` with `mode` (less the umask). What is at `target`
// (an earlier copy, or a link someone put there) is removed first and never written
// through; the new file is created exclusively. A `source` that is not a regular file
// (a pipe, a device) is refused with EINVAL without being read. On a failure the
// partial copy is removed. The error is the errno value. Blocking.
std::expected<void, int> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                          unsigned mode);

// The same with the new file made as `name` in the folder open as `folder_fd`.
std::expected<void, int> copy_to_new_file_at(const std::filesystem::path& source, int folder_fd, std::string_view name,
                                             unsigned mode);

// Writes `text` to `path` in one piece, replacing whatever was there (no fsync): the
// bytes go to a new file of a fresh temporary name beside it (`temporary_name_for`),
// created exclusively, which is renamed over `path`. So a link at `path` is replaced,
// never written through, and a reader sees the old file or the whole new one. Until it
// is in place the new file holds its `PathLock`, so a start's sweep leaves it. The file
// gets `mode` (less the umask). The error is the operating system's text.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode = 0644);

// Flushes the file at `path` (or the folder, for a folder) to the storage device with
// fsync. A file system that cannot sync a folder (EINVAL) counts as done. The error is
// the operating system's text.
std::expected<void, std::string> sync_path(const std::filesystem::path& path);

// Why `write_file_atomically` failed. Before `Rename` nothing at `path` was touched.
struct AtomicWriteError {
  enum class Step {
    Write,       // creating, writing or syncing the temporary file
    Rename,      // putting it in place
    SyncFolder,  // the file is in place, but the folder's entry may not be durable yet
  };
  Step step = Step::Write;
  int error_number = 0;
  std::filesystem::path temporary;  // the temporary file this write used (gone again by now)

  std::string message() const { return os_error_text(error_number); }
};

// The name of a temporary file (or folder) of the program's own for `name`:
// ".<name>.<six letters or digits>.tmp" (a name that starts with a dot gets no second
// one), drawn afresh on every call. It never ends in ".json", so folder scans for
// "*.json" never pick up a half-written file.
std::string temporary_name_for(std::string_view name);

// True for the names `temporary_name_for` makes (of any name of at least one character).
bool is_temporary_name(std::string_view name);

// Replaces the file at `path` with `bytes` so that a reader (or a crash) sees either the
// old file or the whole new one: the bytes go to a temporary file of this write's own
// beside it (`temporary_name_for`, created exclusively, so never written through a link
// and never shared with another writer, in this process or another), which is fsynced
// and renamed over `path`; then the folder is fsynced. While the temporary file exists
// this write holds its `PathLock`, so a start's sweep (`sweep_stale_temporary_files`)
// leaves it. On a failure before the rename the temporary file is removed. The file gets
// `mode` (less the umask). Safe from several threads; writes of the same `path` in this
// process take turns (the last one wins).
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                            unsigned mode = 0644);

// The same for the file `name` of the folder open as `folder_fd` (shown as `folder`):
// the temporary file, the rename and the sync happen in that folder whatever stands at
// its path meanwhile (core/held_folder.h).
std::expected<void, AtomicWriteError> write_file_atomically_at(int folder_fd, const std::filesystem::path& folder,
                                                               std::string_view name, std::string_view bytes,
                                                               unsigned mode = 0644);

// Removes the temporary files of the writes above that a crash left directly in
// `folder` (`is_temporary_name`, or `is_temporary` where a caller also knows other names
// its writes used; regular files of this user; no link, folder or other file), taking
// each one's `PathLock` first: a write that a running copy of the program (or this one)
// has under way holds it, and its file is kept. Nothing when `folder` is a link. The
// files removed. Blocking.
std::vector<std::filesystem::path> sweep_stale_temporary_files(
    const std::filesystem::path& folder, bool (*is_temporary)(std::string_view) = is_temporary_name);

// Renames `from` to `to` only when nothing exists at `to` (EEXIST otherwise), in one step
// where the file system can (renameat2 with RENAME_NOREPLACE), else as a hard link to
// `to` and the removal of `from`. The error is the errno value; on a failure `from`
// stays where it was.
std::expected<void, int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Holds the turn of `path` among this process's writers, as a writer of it holds it while
// it writes: `write_file_atomically(path, ...)` waits until the hold ends (`release` or
// destruction). For tests of what waits on a write that does not finish, as on a hung
// disk; a file in the temporary's place can no longer hold a write up. Blocks while
// another writer of `path` holds the turn.
class WriteTurnHold {
 public:
  explicit WriteTurnHold(const std::filesystem::path& path);
  WriteTurnHold(const WriteTurnHold&) = delete;
  WriteTurnHold& operator=(const WriteTurnHold&) = delete;
  ~WriteTurnHold() { release(); }
  void release();

 private:
  std::string key_;
  bool held_ = true;
};

// Makes this process's writes of `path` (`write_file_atomically`, also through a
// `HeldFolder`) fail at their `Write` step with `error_number`, without touching the
// disk, while it lives: for tests of what a file that cannot be written does (a full
// disk, a folder that refuses it), whoever runs them (root may write anywhere). Holds of
// one path nest; the latest one's error counts.
class WriteRefusal {
 public:
  WriteRefusal(const std::filesystem::path& path, int error_number);
  WriteRefusal(const WriteRefusal&) = delete;
  WriteRefusal& operator=(const WriteRefusal&) = delete;
  ~WriteRefusal();

 private:
  std::string key_;
};

}  // namespace velmora::core
