/*
 * Lists mount paths and reports the space on a given one. The system version reads and parses the
 * mount table afresh for each listing, while space is a separate query per path. The fake answers
 * from a settable table under a mutex and notes which paths were asked about.
 */
#include "platform/disk/volumes.h"

#include <sys/statvfs.h>

#include <string>

#include "core/file_io.h"

namespace velmora::platform {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A mount-table field with its "\ooo" escapes (space, tab, newline, backslash) decoded.
std::string decode_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits inside the field, so the look-ahead stays in bounds and a short
    // tail such as "\04" is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space; "\400" would give 256, which doesn't fit a
      // byte, so its characters are kept unchanged.
      if (value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

class ProcMountsVolumes final : public Volumes {
 public:
  std::vector<std::filesystem::path> mount_paths() override {
    auto table = core::read_whole_file("/proc/self/mounts");
    if (!table) return {};
    return parse_mount_table(*table);
  }

  std::optional<std::uint64_t> available_bytes(const std::filesystem::path& mount_path) override {
    struct statvfs info {};
    if (::statvfs(mount_path.c_str(), &info) != 0) return std::nullopt;
    // Available blocks are counted in units of f_frsize; both factors are widened first so the
    // product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  }
};

}  // namespace

std::vector<std::filesystem::path> parse_mount_table(std::string_view table) {
  std::vector<std::filesystem::path> out;
  while (!table.empty()) {
    auto end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // Drops the line from the table before any continue below, since a skipped line would
    // otherwise be read forever.
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // Fields are separated by single spaces; spaces inside a field are escaped.
    auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    auto rest = line.substr(first + 1);
    auto second = rest.find(' ');
    auto field = rest.substr(0, second);
    if (field.empty()) continue;
    out.emplace_back(decode_field(field));
  }
  return out;
}

std::shared_ptr<Volumes> system_volumes() {
  static const auto volumes = std::make_shared<ProcMountsVolumes>();
  return volumes;
}

void FakeVolumes::set(std::vector<Entry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

std::vector<std::filesystem::path> FakeVolumes::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::vector<std::filesystem::path> FakeVolumes::mount_paths() {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> out;
  for (const auto& [path, bytes] : entries_) out.push_back(path);
  return out;
}

std::optional<std::uint64_t> FakeVolumes::available_bytes(const std::filesystem::path& mount_path) {
  std::lock_guard lock(mutex_);
  asked_.push_back(mount_path);
  // The last entry of that path, as the system reports the latest mount over a path.
  std::optional<std::uint64_t> found;
  // Runs on after a match, so a later entry without a value also replaces an earlier number.
  for (const auto& [path, bytes] : entries_) {
    if (path == mount_path) found = bytes;
  }
  return found;
}

}  // namespace velmora::platform
