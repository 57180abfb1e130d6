// Finds the endpoint and stream configuration for a device name from the front end.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices/audio_device.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

struct DeviceSelection {
  platform::Endpoint endpoint;
  platform::StreamConfig config;
};

// `name` without a trailing " (input)", else without a trailing " (output)".
std::string base_device_name(std::string_view name);

enum class RangeChoice { StereoF32, F32, First };

// The first 2-channel F32 range, else the first F32 range, else the first range; none
// for an empty list.
std::optional<std::pair<platform::ConfigRange, RangeChoice>> preferred_range(
    const std::vector<platform::ConfigRange>& ranges);

// The endpoint whose name equals or contains the base name of `device.name`, searched
// among capture endpoints for an Input device and render endpoints for an Output device,
// with its configuration: for an input its default configuration, else its preferred
// range; for an output its preferred range, else its default configuration (trying the
// next matching output when both fail). Without a match, the default endpoint of that
// direction. Errors: the host's own when it cannot list endpoints; "No compatible input
// configuration found for device: {}"; "Device not found or no compatible configuration
// available: {}". Logs every step. Blocks on the audio server.
std::expected<DeviceSelection, std::string> find_device_config(platform::AudioHost& host, const AudioDevice& device);

}  // namespace velmora::audio
