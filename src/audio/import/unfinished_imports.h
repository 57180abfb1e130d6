// The meeting folders of imports that never finished. An import makes its meeting folder
// first and copies the whole source file into it, long before the meeting is stored: a
// crash or a kill in between would leave a folder that no meeting names, no page lists
// and nothing removes. So the folder carries a marker file from its making until the
// meeting row is stored, and at the start of the program every folder that still
// carries one and that no meeting names is removed.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.h"

namespace velmora::audio {

inline constexpr const char* kUnfinishedImportMarker = ".velmora_import_unfinished";

// Puts the marker into the import's new meeting folder. Error: the operating system's text.
std::expected<void, std::string> mark_import_unfinished(const std::filesystem::path& folder);
// Takes it away once the meeting is stored (a failure is logged).
void mark_import_finished(const std::filesystem::path& folder);

// Whether a meeting row names the folder (its path as stored); an error when that cannot
// be told, which keeps the folder.
using MeetingFolderLookup = std::function<std::expected<bool, std::string>(const std::filesystem::path&)>;

// In every folder of `recordings_folder` (not links) that holds the marker: when a
// meeting names it, the marker goes (the import ended after storing it); otherwise the
// folder goes with everything in it, unless it holds ".checkpoints" or "metadata.json"
// (a recording's, or a meeting's: then only the marker goes). Logs what it removed. For
// the start of the program, before an import can run. Blocking; the folders removed.
std::size_t sweep_unfinished_imports(const std::filesystem::path& recordings_folder, const MeetingFolderLookup& stored);

// The same in the program's recordings folder, with the meetings of its database (none
// when no database is open: every marked folder is unnamed).
std::size_t sweep_unfinished_imports(core::AppHandle& app);

}  // namespace velmora::audio
