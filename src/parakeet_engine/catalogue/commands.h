// The speech-model commands of the pages, all tasks (log target
// "app_lib::parakeet_engine::commands"):
// - `parakeet_init` {} -> null; `parakeet_has_available_models` {} -> boolean;
// - `parakeet_get_available_models` {} (full discovery) and `parakeet_get_models_quick`
//   {} -> [ParakeetModelInfo] in catalogue order;
// - `parakeet_get_current_model` {} -> id or null; `parakeet_is_model_loaded` {} -> boolean;
// - `parakeet_validate_model_ready` {} -> the id of the loaded (or now loaded) model;
// - `parakeet_load_model` {modelName} -> null, with the three loading events;
// - `parakeet_transcribe_audio` {audioData: [32-bit float]} -> text;
// - `parakeet_get_models_directory` {} -> text; `open_parakeet_models_folder` {} -> null;
// - `parakeet_import_model_files` {modelName} -> null (also when the dialog was closed);
// - `parakeet_download_model` and `parakeet_retry_download` {modelName} -> null once the
//   model is installed, with the download events; `parakeet_cancel_download` {modelName}
//   -> null at once; `parakeet_delete_corrupted_model` {modelName} -> the success text.
// See model_commands.h, import_command.h and download_commands.h for the answers and
// errors.
#pragma once

#include <memory>

#include "commands/table.h"
#include "platform/desktop/folder_opener.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::parakeet_engine {

// What the commands reach outside the back end; null members take the defaults.
struct CommandPlatform {
  // The import's file dialog (null: `headless_file_dialog()`).
  std::shared_ptr<platform::FileDialog> file_dialog = nullptr;
  // Shows the models folder (null: `system_folder_opener()`).
  std::shared_ptr<platform::FolderOpener> folder_opener = nullptr;
};

void register_commands(commands::CommandTable& table, CommandPlatform platform = {});

}  // namespace velmora::parakeet_engine
