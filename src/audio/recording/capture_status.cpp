#include "audio/recording/capture_status.h"

#include <memory>

#include "audio/recording/recording_manager.h"

namespace velmora::audio {

CaptureStatus capture_status_of(RecordingManager& manager) {
  CaptureStatus status;
  const RecordingState& state = *manager.state();
  const AudioStreamManager& streams = manager.stream_manager();
  // The state's device slots name the devices the recording's streams were started on;
  // they stay filled when a stream fails, and empty once the recording stops.
  const struct {
    std::shared_ptr<const AudioDevice> device;
    DeviceType stream;
    DeviceRole role;
  } sources[] = {{state.microphone_device.get(), DeviceType::Microphone, DeviceRole::Microphone},
                 {state.system_device.get(), DeviceType::System, DeviceRole::SystemAudio}};
  for (const auto& source : sources) {
    if (streams.capturing(source.stream)) {
      status.capturing = true;
    } else if (source.device) {
      status.missing.push_back({source.device->name, source.role});
    }
  }
  return status;
}

std::optional<CaptureStatus> active_capture_status() {
  auto slot = RECORDING_MANAGER.lock();
  // A recording that its error policy has stopped captures nothing and awaits its stop.
  if (!*slot || !(*slot)->state()->is_recording.load()) return std::nullopt;
  return capture_status_of(**slot);
}

core::Json get_capture_status() {
  auto status = active_capture_status();
  if (!status) return nullptr;
  core::Json missing = core::Json::array();
  for (const auto& device : status->missing) {
    core::Json entry = core::Json::object();
    entry["device_name"] = device.device_name;
    entry["device_type"] = to_string(device.role);
    missing.push_back(std::move(entry));
  }
  core::Json answer = core::Json::object();
  answer["capturing"] = status->capturing;
  answer["missing_devices"] = std::move(missing);
  return answer;
}

}  // namespace velmora::audio
