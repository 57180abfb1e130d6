// The names of the running processes, for the meeting detector.
//
// `ProcessList` answers one snapshot: one name per running process, in no particular
// order, duplicates kept; no identifiers. Names are valid UTF-8 (bytes that are not
// become U+FFFD). `LinuxProcessList` reads /proc; `FakeProcessList` answers what a test
// sets, made valid UTF-8 in the same way. Both are safe for concurrent use; a snapshot may
// block briefly (file reads).
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace velmora::platform {

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Fails with a short text only when the list itself cannot be read.
  virtual std::expected<std::vector<std::string>, std::string> process_names() = 0;
};

// Every numeric entry of `proc_root`: its `comm`; when that is exactly 15 bytes (the
// kernel cuts longer names there) and the base name of argv[0] (`cmdline`) begins with
// it, that base name. A process that ends during the scan is skipped. Given a `parent`,
// only the processes whose parent it is (by `stat`) are listed.
class LinuxProcessList final : public ProcessList {
 public:
  explicit LinuxProcessList(std::filesystem::path proc_root = "/proc", std::optional<long> parent = std::nullopt)
      : root_(std::move(proc_root)), parent_(parent) {}
  std::expected<std::vector<std::string>, std::string> process_names() override;

 private:
  std::filesystem::path root_;
  std::optional<long> parent_;
};

class FakeProcessList final : public ProcessList {
 public:
  std::expected<std::vector<std::string>, std::string> process_names() override {
    std::lock_guard lock(mutex_);
    return names_;
  }
  void set(std::vector<std::string> names) {
    for (auto& name : names) name = core::lossy_utf8(name);
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace velmora::platform
