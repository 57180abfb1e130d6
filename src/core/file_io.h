// Reading and writing whole files, making them durable, and the operating system's
// error texts. Every descriptor opened here is close-on-exec and closed before returning.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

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

// Writes `text` to `path` in one piece, replacing an earlier file (no temporary file,
// no fsync). The error is the operating system's text.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text);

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

  std::string message() const { return os_error_text(error_number); }
};

// The temporary name `write_file_atomically` uses for `path`: ".<name>.tmp" in the same
// folder (a name that already starts with a dot gets no second one). It never ends in
// ".json", so folder scans for "*.json" never pick up a half-written file.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that a reader (or a crash) sees either the
// old file or the whole new one: the bytes go to `atomic_temporary_path(path)` (created
// or truncated), which is fsynced and renamed over `path`; then the folder is fsynced.
// On a failure before the rename the temporary file is removed. New files get mode 0644
// (less the umask). Safe from several threads; writes of the same `path` in this
// process take turns (the last one wins).
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes);

// Renames `from` to `to` only when nothing exists at `to` (EEXIST otherwise), in one step
// where the file system can (renameat2 with RENAME_NOREPLACE), else as a hard link to
// `to` and the removal of `from`. The error is the errno value; on a failure `from`
// stays where it was.
std::expected<void, int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::core
