// The database subsystem's commands.
#pragma once

#include <memory>

#include "commands/table.h"
#include "platform/desktop/folder_opener.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::database {

// The desktop facilities that the folder and legacy-database commands use.
struct CommandPlatform {
  std::shared_ptr<platform::FileDialog> file_dialog;      // `select_legacy_database_path`
  std::shared_ptr<platform::FolderOpener> folder_opener;  // `open_database_folder`
};

// This process's facilities: no file dialog (`headless_file_dialog`, until the desktop
// shell supplies its own) and `system_folder_opener`.
CommandPlatform default_command_platform();

// Every command of the subsystem, all tasks:
// - `api_get_summary_context`, `api_save_summary_context` (take `AppState` before their
//   page arguments);
// - `check_first_launch`, `initialize_fresh_database`, `import_and_initialize_database`;
// - `check_homebrew_database`, `check_default_legacy_database`, `detect_legacy_database`,
//   `select_legacy_database_path`, `get_database_directory`, `open_database_folder`.
// Null members of `platform` take the default's.
void register_commands(commands::CommandTable& table, CommandPlatform platform = {});

}  // namespace velmora::database
