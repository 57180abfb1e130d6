// Where desktop sessions look for a user's settings.
#pragma once

#include <filesystem>

namespace velmora::core {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is known.
std::filesystem::path user_config_folder();

}  // namespace velmora::core
