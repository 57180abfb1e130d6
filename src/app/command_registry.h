// The program's command table: every subsystem's `register_commands`, in one place.
#pragma once

#include <memory>

#include "commands/table.h"

namespace velmora::app {

// Adds every subsystem's commands to `table`.
void register_all_commands(commands::CommandTable& table);

// A fresh table holding every command of the program.
std::shared_ptr<const commands::CommandTable> build_command_table();

}  // namespace velmora::app
