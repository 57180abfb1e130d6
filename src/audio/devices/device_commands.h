// The audio device commands of the front end: the device list, the active output, the
// permission answers, system-audio monitoring and level monitoring.
#pragma once

#include <memory>

#include "commands/table.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// Every device command on this process's audio host.
void register_device_commands(commands::CommandTable& table);

// The same rows on `host` (tests use a fake one).
void register_device_commands(commands::CommandTable& table, std::shared_ptr<platform::AudioHost> host);

}  // namespace velmora::audio
