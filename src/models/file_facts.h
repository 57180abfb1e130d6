// What the model-file checks read of a file's metadata (one stat, following links).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace velmora::models {

// A file's last modification time, at the file system's resolution (nanoseconds here).
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct FileFacts {
  bool is_regular = false;
  std::uint64_t length = 0;
  std::optional<FileTime> modified;  // absent when the system cannot say
};

// Blocking. The system's error when the path cannot be queried.
std::expected<FileFacts, std::error_code> query_file_facts(const std::filesystem::path& path);

}  // namespace velmora::models
