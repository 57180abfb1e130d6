// The import's commands:
//   start_import_audio_command {sourcePath, title, language?, model?, provider?}
//       -> {"message": "Import started"}, or "Import already in progress", or a text
//          naming the retranscription that runs
//   is_import_in_progress_command {} -> bool
//   cancel_import_command {} -> null or "No import in progress"
#pragma once

#include <expected>
#include <string>

#include "audio/batch/batch_services.h"
#include "audio/import/audio_import.h"
#include "commands/table.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// Claims the batch job (refused while an import or a retranscription runs), starts the
// import on a thread of its own and answers at once.
std::expected<core::Json, std::string> start_import_audio_command(core::AppHandle& app, const BatchServices& services,
                                                                  ImportRequest request);
bool is_import_in_progress_command();
std::expected<void, std::string> cancel_import_command();

void register_import_commands(commands::CommandTable& table, const BatchServices& services);

}  // namespace velmora::audio
