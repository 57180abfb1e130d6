// The command table as data: each row's name and the arguments the page sends, for
// tools that check the pages' own list of commands against the program's.
#pragma once

#include "commands/table.h"
#include "core/json.h"

namespace velmora::commands {

// A JSON array of the rows, ordered by name:
//   [{"name": "api_get_meeting", "args": [{"key": "meetingId", "type": "text", "optional": false}]}, ...]
// `args` lists the page's arguments in reading order; managed state, the application
// handle and the calling window are not page arguments and are left out.
core::Json describe_command_table(const CommandTable& table);

}  // namespace velmora::commands
