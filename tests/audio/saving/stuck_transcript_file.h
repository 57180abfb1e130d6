// A transcript file whose writes never finish by themselves, as on a hung disk: the
// temporary file that transcripts.json is written through is a FIFO nobody reads, so a
// write waits in its open until the test lets it through.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/file_io.h"
#include "support/eventually.h"

namespace velmora::testing {

class StuckTranscriptTemporary {
 public:
  // Makes the FIFO in the meeting folder `folder` (see `made`).
  explicit StuckTranscriptTemporary(const std::filesystem::path& folder)
      : path_(core::atomic_temporary_path(folder / "transcripts.json")) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~StuckTranscriptTemporary() { release(); }
  StuckTranscriptTemporary(const StuckTranscriptTemporary&) = delete;
  StuckTranscriptTemporary& operator=(const StuckTranscriptTemporary&) = delete;

  bool made() const { return made_; }

  // Lets a waiting write through and waits until it has left (renamed or removed the
  // FIFO); a write that comes later is not held.
  void release() {
    if (released_ || !made_) return;
    released_ = true;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    (void)eventually([&] { return !std::filesystem::exists(path_); }, std::chrono::seconds(30));
    if (fd >= 0) ::close(fd);
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  bool released_ = false;
};

}  // namespace velmora::testing
