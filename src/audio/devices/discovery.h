// The machine's audio devices, as the device pickers, the device monitor and device
// reconnection see them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "audio/devices/audio_device.h"
#include "core/json.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// Every active output endpoint, then every active input endpoint, by display name, with
// the fallbacks for a host that lists nothing: inputs before outputs, then the default
// devices only; finally any named endpoint not yet listed is added as an output. Never
// fails in practice (every failure inside is logged and passed over); the result may be
// empty. Blocks on the audio server: run it from a blocking task. Holds no state.
std::expected<std::vector<AudioDevice>, std::string> list_windows_audio_devices(platform::AudioHost& host);
// The same on this process's audio host.
std::expected<std::vector<AudioDevice>, std::string> list_windows_audio_devices();

// {"name": ..., "device_type": "Input" | "Output"}
void to_json(core::Json& j, const AudioDevice& device);

}  // namespace velmora::audio
