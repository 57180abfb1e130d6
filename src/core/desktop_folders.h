// Where desktop sessions look for a user's settings, and where this program lies.
#pragma once

#include <filesystem>

namespace velmora::core {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is known.
std::filesystem::path user_config_folder();

// The running program's absolute path (from /proc/self/exe); empty if unknown.
std::filesystem::path running_program_path();

}  // namespace velmora::core
