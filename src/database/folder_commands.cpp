/*
 * Resolves the application data folder for the page, either as text or by showing it on the
 * desktop. Both commands look the path up afresh on each call and stop with a prefixed error
 * string if that fails; only the second one touches the disk.
 */
#include "database/folder_commands.h"

#include <filesystem>

#include "core/log.h"
#include "core/paths.h"

namespace velmora::database {
namespace {
constexpr const char* kFolderCommandsTarget = "app_lib::database::commands";
}  // namespace

std::expected<std::string, std::string> get_database_directory(const core::AppHandle& app) {
  auto dir = core::app_data_folder(app.paths);
  if (!dir) return std::unexpected("Failed to get app data dir: " + dir.error());
  return dir->string();
}

std::expected<void, std::string> open_database_folder(const core::AppHandle& app, platform::FolderOpener& opener) {
  auto dir = core::app_data_folder(app.paths);
  if (!dir) return std::unexpected("Failed to get app data dir: " + dir.error());
  std::error_code ec;
  // The error code keeps this check from throwing. A failed check counts as "not there" and leads
  // to the creation attempt, whose own error is then reported.
  if (!std::filesystem::exists(*dir, ec)) {
    if (auto made = core::make_private_folders(*dir); !made) {
      return std::unexpected("Failed to create directory: " + std::generic_category().message(made.error()));
    }
  }
  if (auto opened = opener.open_folder(*dir); !opened) {
    return std::unexpected("Failed to open folder: " + opened.error());
  }
  VL_INFO(kFolderCommandsTarget, "Opened database folder: {}", dir->string());
  return {};
}

}  // namespace velmora::database
