// The commands that show the user where the database lives. Neither opens the
// database or needs `AppState`.
//
// Log under "app_lib::database::commands".
#pragma once

#include <expected>
#include <string>

#include "core/app_handle.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::database {

// `get_database_directory`: the application data folder as text; nothing is created.
// Error: "Failed to get app data dir: {}".
std::expected<std::string, std::string> get_database_directory(const core::AppHandle& app);

// `open_database_folder`: creates the data folder (with missing parents) when it does
// not exist, then asks `opener` to show it without waiting. Errors: "Failed to get app
// data dir: {}", "Failed to create directory: {}", "Failed to open folder: {}".
std::expected<void, std::string> open_database_folder(const core::AppHandle& app, platform::FolderOpener& opener);

}  // namespace velmora::database
