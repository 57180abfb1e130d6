// The mounted volumes and their free space, for the recording start's disk-space guard.
//
// `system_volumes()` reads the mount table of this process (/proc/self/mounts, in its
// order, octal escapes such as "\040" decoded) and asks statvfs(3) for the space of
// one mount at a time, so a slow or dead network mount costs only a caller that asks
// for it. `FakeVolumes` is a table that tests fill.
//
// Every implementation is safe for concurrent use; the calls read the file system and
// may block briefly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {

class Volumes {
 public:
  virtual ~Volumes() = default;
  // The mount paths of the mounted volumes in the system's order (a path may appear
  // more than once: a later mount over an earlier one). Empty when the table cannot be
  // read.
  virtual std::vector<std::filesystem::path> mount_paths() = 0;
  // The bytes available to an unprivileged user on the volume mounted at `mount_path`;
  // nothing when that cannot be asked.
  virtual std::optional<std::uint64_t> available_bytes(const std::filesystem::path& mount_path) = 0;
};

// This system's volumes (see above). The returned object lives for the whole process.
std::shared_ptr<Volumes> system_volumes();

// The mount paths of a mount table in the /proc/self/mounts format (the second field of
// each line, escapes decoded); lines with fewer than two fields are skipped.
std::vector<std::filesystem::path> parse_mount_table(std::string_view table);

// Volumes that a test lists: each mount path with its available bytes (nothing: the
// space cannot be asked).
class FakeVolumes final : public Volumes {
 public:
  using Entry = std::pair<std::filesystem::path, std::optional<std::uint64_t>>;
  FakeVolumes() = default;
  explicit FakeVolumes(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  void set(std::vector<Entry> entries);
  // The mount paths asked for with `available_bytes`, in order.
  std::vector<std::filesystem::path> asked() const;

  std::vector<std::filesystem::path> mount_paths() override;
  std::optional<std::uint64_t> available_bytes(const std::filesystem::path& mount_path) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> asked_;
};

}  // namespace velmora::platform
