// What the active recording captures right now: whether any of its capture streams
// runs, and the devices it records whose stream has stopped (a lost device not taken up
// again yet, or a stream that a reconnection could not start). The recording page and
// the tray show it, so that the user learns of a lost device while the recording runs
// and not at playback.
//
// Reading it locks `RECORDING_MANAGER` briefly (it waits while a reconnection attempt
// holds the slot). Log target: none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/devices/monitored_device.h"
#include "core/json.h"

namespace velmora::audio {

class RecordingManager;

struct MissingCaptureDevice {
  std::string device_name;
  DeviceRole role = DeviceRole::Microphone;
  bool operator==(const MissingCaptureDevice&) const = default;
};

struct CaptureStatus {
  bool capturing = false;                       // at least one capture stream runs
  std::vector<MissingCaptureDevice> missing;    // microphone first, then system audio
  bool operator==(const CaptureStatus&) const = default;
};

// The status of `manager`'s recording (the caller holds `RECORDING_MANAGER`, or owns the
// manager outright).
CaptureStatus capture_status_of(RecordingManager& manager);

// The active recording's status; none without one, or when its recording state has
// stopped (the error policy ended it; the stop is yet to come).
std::optional<CaptureStatus> active_capture_status();

// `get_capture_status`: {"capturing": bool, "missing_devices": [{"device_name",
// "device_type": "Microphone" | "SystemAudio"}]} of the active recording; null when
// `active_capture_status` has none. Never fails.
core::Json get_capture_status();

}  // namespace velmora::audio
