// The devices a recording start chooses: names from the front end and the stored
// preferences turned into devices, and the system's default devices.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "audio/devices/audio_device.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// A device name as the front end and the preferences give it: the device's name, a
// space and "(input)" or "(output)". The type comes from the suffix, compared without
// case; the suffix is then removed from the end as long as it is there in lower case
// (so "Mic (INPUT)" keeps its suffix in the name), and white space is trimmed. The name
// may end up empty. Errors: "Device name cannot be empty" (nothing but white space),
// "Device type (input/output) not specified in the name". Whether such a device exists
// is not looked at.
std::expected<AudioDevice, std::string> parse_device_name(std::string_view name);

// The system's default capture device with the name the audio layer reports for it.
// Errors: "No default input device found", "Default input device has no readable name".
// Blocks on the audio server.
std::expected<AudioDevice, std::string> default_input_device(platform::AudioHost& host);

// The same for the default output device (type Output; its sound is recorded by
// loopback). Errors: "No default output device found", "Default output device has no
// readable name".
std::expected<AudioDevice, std::string> default_output_device(platform::AudioHost& host);

}  // namespace velmora::audio
