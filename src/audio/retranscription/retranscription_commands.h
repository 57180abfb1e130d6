// The retranscription's commands:
//   start_retranscription_command {meetingId, meetingFolderPath, language?, model?, provider?}
//       -> {"meeting_id", "message": "Retranscription started"}, or "Retranscription already in
//          progress", or a text naming the import that runs
//   is_retranscription_in_progress_command {} -> bool
//   cancel_retranscription_command {} -> null or "No retranscription in progress"
#pragma once

#include <expected>
#include <string>

#include "audio/batch/batch_services.h"
#include "audio/retranscription/retranscription.h"
#include "commands/table.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// Claims the batch job (refused while a retranscription or an import runs), starts the
// run on a thread of its own and answers at once.
std::expected<core::Json, std::string> start_retranscription_command(core::AppHandle& app,
                                                                     const BatchServices& services,
                                                                     RetranscriptionRequest request);
bool is_retranscription_in_progress_command();
std::expected<void, std::string> cancel_retranscription_command();

void register_retranscription_commands(commands::CommandTable& table, const BatchServices& services);

}  // namespace velmora::audio
