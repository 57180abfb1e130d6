// What the recording tests through velmora-testhost need to make a recordings folder's
// disk full: a small tmpfs (mounting needs root; a test that cannot mount says so and
// skips) filled by a file of the test's own, and the user's notice of a failed save.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/testhost.h"

namespace velmora::testing {

// A tmpfs mounted at a folder for as long as this lives.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at);
    auto r = velmora::testing::run_process(
        {"mount", "-t", "tmpfs", "-o", std::string("size=") + size, "tmpfs", at.string()});
    mounted_ = r.exit_status == 0;
    if (!mounted_) why_ = r.err;
  }
  ~SmallDisk() {
    if (mounted_ && velmora::testing::run_process({"umount", at_.string()}).exit_status != 0) {
      (void)velmora::testing::run_process({"umount", "-l", at_.string()});
    }
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Writes `filler` until the disk has no room left.
  bool fill(const std::filesystem::path& filler) const {
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    if (!file) return false;
    std::vector<char> block(1 << 20, '\0');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (std::fwrite(block.data(), 1, size, file) == size && std::fflush(file) == 0) {
      }
      std::clearerr(file);
    }
    std::fclose(file);
    struct statvfs disk {};
    return ::statvfs(at_.c_str(), &disk) == 0 && disk.f_bavail * disk.f_frsize < 4'096;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// The next `recording-error` that tells a failed save (the start's low-space warning and
// others passed over).
inline std::optional<velmora::testing::SseEvent> next_save_failure(velmora::testing::EventReader& events,
                                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto e = events.next_named("recording-error", left);
    if (!e) return std::nullopt;
    if (e->data.is_object() && e->data["error"] == "save_failed") return e;
  }
  return std::nullopt;
}

}  // namespace velmora::testing
