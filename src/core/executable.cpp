/*
 * Finds the program through its /proc link; a failed read gives an empty path, whose parent is
 * empty too.
 */
#include "core/executable.h"

#include <system_error>

namespace velmora::core {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace velmora::core
