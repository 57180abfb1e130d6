// The database subsystem's commands.
#pragma once

#include "commands/table.h"

namespace velmora::database {

// `api_get_summary_context` and `api_save_summary_context` (tasks; both take `AppState`
// before their page arguments).
void register_commands(commands::CommandTable& table);

}  // namespace velmora::database
