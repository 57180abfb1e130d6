// What the device monitor keeps for each device it watches.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::audio {

// The role of a watched device (not the same type as `DeviceType`).
enum class DeviceRole { Microphone, SystemAudio };

// "Microphone" or "SystemAudio".
inline const char* to_string(DeviceRole r) { return r == DeviceRole::Microphone ? "Microphone" : "SystemAudio"; }

struct MonitoredDevice {
  std::string name;                  // display name, without an " (input)"/" (output)" suffix
  std::uint32_t missing_checks = 0;  // consecutive checks in which the device was absent
  DeviceRole device_type = DeviceRole::Microphone;
  bool is_bluetooth = false;         // from `monitor_is_bluetooth_name`

  bool operator==(const MonitoredDevice&) const = default;
};

}  // namespace velmora::audio
