/*
 * Collects the host's named endpoints into one device list, outputs before inputs. If that gives
 * nothing, the listing is repeated with inputs first, and after that only the default devices are
 * added. A closing pass compares names against the whole host once more. Failures are logged and
 * skipped, so callers get a list, possibly an empty one, and no error.
 */
#include "audio/devices/discovery.h"

#include <algorithm>

#include "core/log.h"

namespace velmora::audio {
namespace {

using platform::DataFlow;

constexpr const char* kDiscoveryTarget = "app_lib::audio::devices::platform::linux";

// Appends every named endpoint of `flow`. False when the host could not be asked.
bool append_flow(platform::AudioHost& host, DataFlow flow, std::vector<AudioDevice>& out) {
  auto endpoints = host.endpoints();
  if (!endpoints) {
    VL_DEBUG(kDiscoveryTarget, "Audio host error: {}", endpoints.error());
    return false;
  }
  const AudioDeviceType type = flow == DataFlow::Render ? AudioDeviceType::Output : AudioDeviceType::Input;
  for (const auto& endpoint : *endpoints) {
    // Endpoints without a name are left out, since the name is the only key by which a device is
    // found again later.
    if (endpoint.flow != flow || !endpoint.name) continue;
    out.push_back(AudioDevice{*endpoint.name, type});
  }
  return true;
}

void append_default(platform::AudioHost& host, DataFlow flow, std::vector<AudioDevice>& out) {
  auto endpoint = host.default_endpoint(flow);
  if (!endpoint || !endpoint->name) return;
  out.push_back(AudioDevice{*endpoint->name, flow == DataFlow::Render ? AudioDeviceType::Output : AudioDeviceType::Input});
}

}  // namespace

std::expected<std::vector<AudioDevice>, std::string> list_windows_audio_devices(platform::AudioHost& host) {
  VL_DEBUG(kDiscoveryTarget, "Using PulseAudio host for Linux audio device enumeration");
  std::vector<AudioDevice> devices;

  // The two directions are independent: if the outputs cannot be listed, the inputs are still
  // added.
  if (!append_flow(host, DataFlow::Render, devices)) VL_WARN(kDiscoveryTarget, "Failed to enumerate PulseAudio output devices");
  if (!append_flow(host, DataFlow::Capture, devices)) VL_WARN(kDiscoveryTarget, "Failed to enumerate PulseAudio input devices");

  // Runs only when both directions gave nothing; a single listed output is enough to skip it, even
  // with no input found.
  if (devices.empty()) {
    VL_DEBUG(kDiscoveryTarget, "PulseAudio device enumeration failed or returned no devices, falling back to default host");
    if (!append_flow(host, DataFlow::Capture, devices)) {
      VL_WARN(kDiscoveryTarget, "Failed to enumerate input devices from default host");
    }
    if (!append_flow(host, DataFlow::Render, devices)) {
      VL_WARN(kDiscoveryTarget, "Failed to enumerate output devices from default host");
    }
  }

  if (devices.empty()) {
    VL_WARN(kDiscoveryTarget, "No audio devices found, adding default devices only");
    append_default(host, DataFlow::Capture, devices);
    append_default(host, DataFlow::Render, devices);
  }

  VL_DEBUG(kDiscoveryTarget, "Found {} Linux audio devices", devices.size());

  // Merge pass over every endpoint, whatever its direction: a name not listed yet is
  // added (as an output).
  if (auto endpoints = host.endpoints()) {
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.name) continue;
      const bool listed = std::any_of(devices.begin(), devices.end(),
                                      [&](const AudioDevice& d) { return d.name == *endpoint.name; });
      // Names are compared without regard to direction and against the growing list, so a name
      // shared by several unlisted endpoints is added once. After two complete passes above, this
      // catches endpoints that appeared in the meantime.
      if (!listed) devices.push_back(AudioDevice{*endpoint.name, AudioDeviceType::Output});
    }
  }
  return devices;
}

std::expected<std::vector<AudioDevice>, std::string> list_windows_audio_devices() {
  return list_windows_audio_devices(*platform::system_audio_host());
}

void to_json(core::Json& j, const AudioDevice& device) {
  // Replaces whatever the value held before, so no older keys survive.
  j = core::Json::object();
  j["name"] = device.name;
  j["device_type"] = to_string(device.device_type);
}

}  // namespace velmora::audio
