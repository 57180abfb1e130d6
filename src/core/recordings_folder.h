// The default folder for recordings. Computed, never created: callers create it when
// they write into it.
#pragma once

#include <filesystem>

#include "core/paths.h"

namespace velmora::core {

inline constexpr const char* kRecordingsFolderName = "Velmora Recordings";

// "Velmora Recordings" under the XDG music folder, else the XDG documents folder, else
// the home folder. A user folder counts when it is set, absolute and not the home folder
// itself (the XDG way of turning a folder off). Never the working folder; with no home
// folder at all, the system's temporary folder.
std::filesystem::path default_recordings_folder(const AppPaths& paths);

}  // namespace velmora::core
