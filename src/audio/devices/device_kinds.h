// Wired, Bluetooth or unknown: a device's kind from its name and sample rate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/devices/monitored_device.h"

namespace velmora::audio {

enum class DeviceKind { Wired, Bluetooth, Unknown };

// "Wired", "Bluetooth" or "Unknown".
const char* to_string(DeviceKind kind);

// Decides the kind from keyword tables tested against the fully lower-cased name, in a
// fixed order, and falls back to the latency of an assumed 512-frame buffer at
// `sample_rate` (0 means unknown rate). Logs how it decided; never fails.
DeviceKind detect_device_kind(std::string_view name, std::uint32_t sample_rate);

// The device monitor's own, simpler test: the lower-cased name contains "airpods",
// "bluetooth" or "wireless". No logging.
bool monitor_is_bluetooth_name(std::string_view name);

// A watched device with no missing checks yet; `is_bluetooth` from the monitor's test.
MonitoredDevice new_monitored_device(std::string name, DeviceRole role);

}  // namespace velmora::audio
