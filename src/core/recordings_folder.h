// The default folder for recordings. Computed, never created: callers create it when
// they write into it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/held_folder.h"
#include "core/paths.h"

namespace velmora::core {

inline constexpr const char* kRecordingsFolderName = "Velmora Recordings";

// "Velmora Recordings" under the XDG music folder, else the XDG documents folder, else
// the home folder. A user folder counts when it is set, absolute and not the home folder
// itself (the XDG way of turning a folder off). Never the working folder; with no home
// folder at all, the system's temporary folder.
std::filesystem::path default_recordings_folder(const AppPaths& paths);

// The one way into a meeting folder that a page or a stored row names, for every command
// that reads, writes or removes there: it must be a folder inside `recordings_folder`
// (core/held_folder.h `open_inside`: whole components, the folder and every folder on
// the way below the recordings folder not a link), and it is held open for the whole of
// the work. The error is the refusal; `meeting_folder_refusal_text` words it.
std::expected<HeldFolder, HeldFolder::Refusal> open_meeting_folder(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& recordings_folder);

// "The folder <folder> is a link, which is not followed", "The folder <folder> is not in
// the recordings folder <recordings folder>", "The folder <folder> is not a folder", or
// "The folder <folder>: <operating system's text>".
std::string meeting_folder_refusal_text(const std::filesystem::path& folder, const HeldFolder::Refusal& refusal);

}  // namespace velmora::core
