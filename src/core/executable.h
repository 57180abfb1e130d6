// Where the running program lies.
#pragma once

#include <filesystem>

namespace velmora::core {

// The running program's absolute path, as the system gives it (/proc/self/exe); empty
// when it cannot be read.
std::filesystem::path executable_path();

// The folder holding the running program (that of `executable_path`); empty when it
// cannot be read.
std::filesystem::path executable_dir();

}  // namespace velmora::core
