/*
 * Picks the settings folder from the environment on each call and creates nothing; a relative or
 * empty XDG_CONFIG_HOME falls through to HOME.
 */
#include "core/desktop_folders.h"

#include <cstdlib>
#include <string>

namespace velmora::core {

std::filesystem::path user_config_folder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') return config_home;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config";
  return {};
}

}  // namespace velmora::core
