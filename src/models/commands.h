// The model-file commands this subsystem answers itself: `model_artifact_files`.
#pragma once

#include "commands/table.h"

namespace velmora::models {

void register_commands(commands::CommandTable& table);

}  // namespace velmora::models
