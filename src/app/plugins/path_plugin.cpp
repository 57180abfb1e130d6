/*
 * Answers one command that maps three fixed words to folders from the app's paths, and refuses
 * other words with an error that quotes them.
 */
#include <expected>
#include <string>

#include <fmt/format.h>

#include "app/plugins/plugins.h"

namespace velmora::app::plugins {

void register_path_commands(commands::CommandTable& table) {
  using namespace commands;
  table.immediate(
      "plugin:path|resolve_directory",
      [](const std::string& directory, core::AppHandle& app) -> std::expected<std::string, std::string> {
        std::filesystem::path folder;
        if (directory == "data") {
          folder = app.paths.data_dir;
        } else if (directory == "log") {
          folder = app.paths.log_dir;
        } else if (directory == "resource") {
          // Resources are resolved to the folder of the executable, not to a path of their own.
          folder = app.paths.executable_dir;
        } else {
          return std::unexpected(
              fmt::format("unknown directory {:?}: expected \"data\", \"log\" or \"resource\"", directory));
        }
        // An empty path means the folder is not known; returned as text, it could pass for a
        // relative path.
        if (folder.empty()) return std::unexpected(std::string("unknown path"));
        return folder.string();
      },
      arg<std::string>("directory"), app_handle());
}

}  // namespace velmora::app::plugins
