// The commands of the dispatcher itself: four answered on the delivering thread, and
// `read_audio_file`, a task, since a read may wait on the disk.
#pragma once

#include <memory>

#include "commands/table.h"
#include "platform/console/console.h"

namespace velmora::commands {

// `get_transcription_status`, `show_console`, `hide_console`, `toggle_console` and
// `read_audio_file`, with this platform's console.
void register_commands(CommandTable& table);

// The same rows with the given console (tests use a fake one).
void register_dispatcher_commands(CommandTable& table, std::shared_ptr<platform::Console> console);

}  // namespace velmora::commands
