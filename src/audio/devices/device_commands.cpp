#include "audio/devices/device_commands.h"

#include <fmt/format.h>

#include "audio/devices/discovery.h"

namespace velmora::audio {

void register_device_commands(commands::CommandTable& table, std::shared_ptr<platform::AudioHost> host) {
  table.task("get_audio_devices", [host]() -> std::expected<core::Json, std::string> {
    auto devices = list_windows_audio_devices(*host);
    if (!devices) return std::unexpected(fmt::format("Failed to list audio devices: {}", devices.error()));
    return core::Json(*devices);
  });
}

void register_device_commands(commands::CommandTable& table) {
  register_device_commands(table, platform::system_audio_host());
}

}  // namespace velmora::audio
