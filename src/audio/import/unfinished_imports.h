// The meeting folders of imports that never finished. An import makes its meeting folder
// first and copies the whole source file into it, long before the meeting is stored: a
// crash or a kill in between would leave a folder that no meeting names, no page lists
// and nothing removes. So the folder carries a marker file from its making until the
// meeting row is stored, and at the start of the program every folder that still
// carries one and that no meeting names is removed.
//
// The import holds the marker's lock (core/path_lock.h) for as long as it runs: the start
// of another copy of the program on the same folders sees it under way and leaves it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/path_lock.h"

namespace velmora::audio {

inline constexpr const char* kUnfinishedImportMarker = ".velmora_import_unfinished";

// The marker of an import under way, held by the import while it runs. Dropping it
// leaves the marker in the folder (for the next start, should the folder stay) and ends
// the hold.
class UnfinishedImportMark {
 public:
  // Takes the marker away (a failure is logged), then ends the hold: the meeting is stored.
  void finish();

 private:
  friend std::expected<UnfinishedImportMark, std::string> mark_import_unfinished(const std::filesystem::path&);
  UnfinishedImportMark(std::filesystem::path folder, core::PathLock lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  std::filesystem::path folder_;
  std::optional<core::PathLock> lock_;
};

// Puts the marker into the import's new meeting folder and holds it. Error: the
// operating system's text (also when another copy's start removed the folder as a
// crash's leftover before the hold began).
std::expected<UnfinishedImportMark, std::string> mark_import_unfinished(const std::filesystem::path& folder);

// Whether a meeting row names the folder (its path as stored); an error when that cannot
// be told, which keeps the folder.
using MeetingFolderLookup = std::function<std::expected<bool, std::string>(const std::filesystem::path&)>;

// In every folder of `recordings_folder` (not links) that holds the marker and whose
// import is not under way (no one holds the marker; a marker that is not a regular file
// is not ours, and its folder stays): when a meeting names it, the marker goes (the
// import ended after storing it); otherwise the folder goes with everything in it,
// unless it holds ".checkpoints" or a "metadata.json" that is not an import's (a
// recording's, or a meeting's: then only the marker goes). Logs what it removed and what it kept as under way. For the
// start of the program. Blocking; the folders removed.
std::size_t sweep_unfinished_imports(const std::filesystem::path& recordings_folder, const MeetingFolderLookup& stored);

// The same in the program's recordings folder, with the meetings of its database (none
// when no database is open: every marked folder is unnamed).
std::size_t sweep_unfinished_imports(core::AppHandle& app);

}  // namespace velmora::audio
