/*
 * Reads a media file into memory for a page, from the recordings and data folders. The requested
 * path is first made canonical, then compared with the canonical roots and checked for a media
 * extension, and only then read in chunks. The canonical path, not the caller's text, is what gets
 * checked and opened, so links and ".." in the request are resolved before the decision. Failures
 * come back as text, including running out of memory.
 */
#include "commands/read_audio_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/recordings_folder.h"
#include "core/unicode.h"

namespace velmora::commands {
namespace {

// True when `root`'s components are the first components of `path`.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Whole components are compared, so root /a/rec accepts /a/rec/x.wav but not /a/rec2/x.wav. The
  // root must be used up, so a path shorter than it fails.
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)path_it;
  return root_end == root.end();
}

constexpr std::string_view kAudioFileExtensions[] = {".mp4", ".m4a", ".wav", ".mp3", ".flac",
                                                     ".ogg", ".opus", ".webm", ".aac", ".mkv"};

// The whole regular file at `path`, opened without following a link there and without
// waiting on a pipe or a device (core::open_regular_file).
std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  auto opened = core::open_regular_file(path);
  if (!opened) {
    const auto& refusal = opened.error();
    // "<path> is not a regular file"; the system's own text otherwise.
    if (refusal.kind == core::FileReadError::Kind::NotRegular) return std::unexpected(refusal.describe(path));
    return std::unexpected(refusal.message());
  }
  const int fd = *opened;
  Bytes bytes;
  struct stat info {};
  // The size is only a hint that saves regrowing the vector; the loop below reads until end of
  // file, whatever size was reported.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so try again.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(core::os_error_text(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::vector<std::filesystem::path> audio_file_roots(const core::AppPaths& paths) {
  std::vector<std::filesystem::path> roots;
  roots.push_back(core::default_recordings_folder(paths));
  if (!paths.data_dir.empty()) roots.push_back(paths.data_dir);
  return roots;
}

bool has_audio_file_extension(const std::filesystem::path& path) {
  // Lower-cased to match the list, so Talk.WAV passes; a name without an extension gives an empty
  // string, which is not listed.
  auto extension = core::to_lower_full(path.extension().string());
  return std::find(std::begin(kAudioFileExtensions), std::end(kAudioFileExtensions), extension) !=
         std::end(kAudioFileExtensions);
}

std::expected<Bytes, std::string> read_audio_file(const core::AppPaths& paths, const std::string& file_path) {
  auto roots = audio_file_roots(paths);
  std::error_code ec;
  auto canonical = std::filesystem::canonical(file_path, ec);
  if (ec) return std::unexpected(fmt::format("Cannot resolve path: {}", ec.message()));

  bool allowed = false;
  for (const auto& root : roots) {
    std::error_code root_ec;
    auto canonical_root = std::filesystem::canonical(root, root_ec);
    // A root that cannot be resolved, for example because it does not exist yet, is skipped so
    // that the others still count.
    if (root_ec) continue;
    if (starts_with_components(canonical, canonical_root)) {
      allowed = true;
      break;
    }
  }
  // Only media files: the data folder also holds the database and key files.
  if (!allowed || !has_audio_file_extension(canonical)) {
    return std::unexpected(std::string("Access denied: path is outside the allowed directories"));
  }

  try {
    auto bytes = read_whole_file(canonical);
    if (!bytes) return std::unexpected(fmt::format("Failed to read audio file: {}", bytes.error()));
    return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Failed to read audio file: the file is too large to load into memory"));
  }
}

}  // namespace velmora::commands
