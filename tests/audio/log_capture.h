// Installs the process logger for one test and keeps every line it writes.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// Collects log output through a console callback that appends to a list under a mutex; the queries
// take the same mutex, so threads may log while a test counts.
class LogCapture {
 public:
  LogCapture() {
    log::LoggerOptions options;
    options.log_dir = dir_.path();
    options.level = log::Level::Trace;
    options.console = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    installed_ = static_cast<bool>(log::install_logger(options));
  }
  // The callback holds `this`, so it must be gone before the members are destroyed; copying is
  // barred for the same reason.
  ~LogCapture() { log::uninstall_logger_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool installed() const { return installed_; }

  // Lines at `level` ("INFO", "WARN", ...) from `target` whose message contains `text`.
  std::size_t count(std::string_view level, std::string_view target, std::string_view text) const {
    // For "WARN" and "audio" this is " WARN audio: ", so a line from "audio::import" does not
    // match.
    std::string head = std::string(" ") + std::string(level) + " " + std::string(target) + ": ";
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      auto at = line.find(head);
      // Searching starts after the head, so `text` found only in the prefix does not count.
      return at != std::string::npos && line.find(text, at + head.size()) != std::string::npos;
    }));
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  TempDir dir_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool installed_ = false;
};

}  // namespace velmora::testing
