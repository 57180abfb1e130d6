// The model subsystem's commands: `model_artifact_files` (immediate) and
// `check_for_update` (task, no arguments: the published manifest when it names a newer
// version than this program's, otherwise null).
#pragma once

#include "commands/table.h"

namespace velmora::models {

void register_commands(commands::CommandTable& table);

}  // namespace velmora::models
