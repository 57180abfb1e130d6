/*
 * Binds the command name to the setter in live_state, passing on the one string argument,
 * `language`, and returning the setter's result.
 */
#include "audio/transcription/transcription_commands.h"

#include <string>

#include "audio/transcription/live_state.h"

namespace velmora::audio::transcription {

void register_transcription_commands(commands::CommandTable& table) {
  table.task(
      "set_language_preference", [](std::string language) { return set_language_preference(std::move(language)); },
      commands::arg<std::string>("language"));
}

}  // namespace velmora::audio::transcription
