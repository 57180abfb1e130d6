// The commands that find a database of an earlier version for the import: at a path
// the page names, at the usual place in the data folder, below a path the user picked,
// or through a file dialog. None opens a database or needs `AppState`.
//
// Log under "app_lib::database::commands".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/json.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::database {

// The answer of `check_homebrew_database` for a file that was found.
struct HomebrewDatabase {
  bool exists = true;
  std::uint64_t size = 0;
};
void to_json(core::Json& json, const HomebrewDatabase& found);

// `check_homebrew_database`: {exists: true, size} for a non-empty file at `path`;
// nothing for an empty file, a folder, a missing path or unreadable metadata.
std::optional<HomebrewDatabase> check_homebrew_database(const std::string& path);

// `check_default_legacy_database`: the path of `meeting_minutes.db` in the data folder
// when that is a file, else nothing. Error: "Failed to get app data dir: {}".
std::expected<std::optional<std::string>, std::string> check_default_legacy_database(const core::AppHandle& app);

// `detect_legacy_database`, the first test that holds decides: a file whose extension
// is exactly "db" answers `selected_path` unchanged; a folder holding the file
// `meeting_minutes.db` answers that file's path; a folder whose `backend` subfolder
// holds it answers that path; anything else answers nothing. Never fails.
std::optional<std::string> detect_legacy_database(const std::string& selected_path);

// `select_legacy_database_path`: the file dialog with the one filter "Database Files"
// ("db"); the chosen path, or nothing when the user cancelled. Blocks until the dialog
// closes.
std::optional<std::string> select_legacy_database_path(platform::FileDialog& dialog);

}  // namespace velmora::database
