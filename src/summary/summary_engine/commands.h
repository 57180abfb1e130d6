// The built-in model commands of the main window, all tasks taking `ModelManagerState`:
// - `builtin_ai_download_model` {modelName} -> null once the file is in place;
//   `builtin_ai_cancel_download` {modelName} -> null at once;
// - `builtin_ai_import_model_file` {modelName} -> true, or false when the dialog was
//   closed; `builtin_ai_delete_model` {modelName} -> null;
// - `builtin_ai_is_model_ready` {modelName, refresh?} -> boolean;
//   `builtin_ai_get_model_info` {modelName} -> ModelInfo or null;
//   `builtin_ai_list_models` {} -> [ModelInfo];
// - `builtin_ai_get_recommended_model` {} -> RecommendedModel;
//   `builtin_ai_get_available_summary_model` {} -> model name or null.
// Downloads and imports report through the event "builtin-ai-download-progress" to all
// windows. Log records go out under "app_lib::summary::summary_engine::commands".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "commands/table.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::summary_engine {

inline constexpr const char* kDownloadProgressEvent = "builtin-ai-download-progress";

// What the commands reach outside the back end; null or empty members take the
// defaults.
struct CommandPlatform {
  // The import's file dialog (null: `headless_file_dialog`, until the desktop shell
  // supplies its own).
  std::shared_ptr<platform::FileDialog> file_dialog = nullptr;
  // The machine's total memory in bytes (empty: `system_total_memory`).
  std::function<std::uint64_t()> total_memory = nullptr;
};

void register_commands(commands::CommandTable& table, CommandPlatform platform = {});

}  // namespace velmora::summary_engine
