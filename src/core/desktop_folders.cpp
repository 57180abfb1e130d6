#include "core/desktop_folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora::core {

std::filesystem::path user_config_folder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') return config_home;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config";
  return {};
}

std::filesystem::path running_program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace velmora::core
