// The live transcription's command: `set_language_preference` {language} -> null (a
// task; stores the language the user chose).
#pragma once

#include "commands/table.h"

namespace velmora::audio::transcription {

void register_transcription_commands(commands::CommandTable& table);

}  // namespace velmora::audio::transcription
