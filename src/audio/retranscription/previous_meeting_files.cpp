#include "audio/retranscription/previous_meeting_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace velmora::audio {

std::expected<PreviousMeetingFiles, std::string> PreviousMeetingFiles::keep(const std::filesystem::path& folder,
                                                                            std::initializer_list<const char*> names) {
  auto kept = core::PrivateFolder::create(folder, ".previous.", ".tmp");
  if (!kept) return std::unexpected(kept.error());
  PreviousMeetingFiles previous(folder, std::move(*kept));
  for (const char* name : names) {
    const auto current = folder / name;
    const auto copy = previous.kept_ / name;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(current.string() + ": " + core::os_error_text(errno));
      previous.names_.emplace_back(name, false);
      continue;
    }
    // A link there is kept as the link it is (link() does not follow it).
    if (::link(current.c_str(), copy.c_str()) != 0) {
      if (auto copied = core::copy_to_new_file(current, copy, core::kPrivateFileMode); !copied) {
        return std::unexpected(current.string() + ": " + core::os_error_text(copied.error()));
      }
    }
    previous.names_.emplace_back(name, true);
  }
  return previous;
}

std::expected<void, std::string> PreviousMeetingFiles::restore() {
  std::string failed;
  for (const auto& [name, existed] : names_) {
    const auto current = folder_ / name;
    const int result = existed ? ::rename((kept_ / name).c_str(), current.c_str()) : ::unlink(current.c_str());
    if (result != 0 && !(errno == ENOENT && !existed)) {
      failed += (failed.empty() ? "" : "; ") + current.string() + ": " + core::os_error_text(errno);
    }
  }
  names_.clear();
  if (!failed.empty()) return std::unexpected(failed);
  return {};
}

}  // namespace velmora::audio
