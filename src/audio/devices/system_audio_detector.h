// The system-audio detector: tells the front end when other applications start or stop
// playing sound. Linux offers no per-application playback report that the detector
// watches, so its start succeeds with a warning and it never reports; the report path
// (log and event) is kept for a detector that does.
//
// The monitoring commands keep the running detector in the managed
// `SystemAudioDetectorSlot`: present while monitoring is active.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/system_audio_detector_slot.h"
#include "core/events.h"

namespace velmora::audio {

// What the detector reports: sound started (with the names of the applications that
// play it) or stopped.
struct SystemAudioReport {
  enum class Kind { Started, Stopped };
  Kind kind = Kind::Stopped;
  std::vector<std::string> apps;  // Started only

  static SystemAudioReport started(std::vector<std::string> apps) { return {Kind::Started, std::move(apps)}; }
  static SystemAudioReport stopped() { return {Kind::Stopped, {}}; }
};

using SystemAudioCallback = std::function<void(const SystemAudioReport&)>;

class SystemAudioDetector {
 public:
  explicit SystemAudioDetector(SystemAudioCallback callback);
  SystemAudioDetector(const SystemAudioDetector&) = delete;
  SystemAudioDetector& operator=(const SystemAudioDetector&) = delete;

  // Starts watching. Here: logs the warning "System audio detection is only supported on
  // macOS", releases the callback unused and succeeds.
  std::expected<void, std::string> start();

 private:
  SystemAudioCallback callback_;
};

// The callback the monitoring command hands the detector: a started report is logged
// ("System audio started by apps: [...]") and sent as "system-audio-started" with the
// names; a stopped report is sent as "system-audio-stopped" (null) and logged.
SystemAudioCallback system_audio_event_callback(std::shared_ptr<core::EventSink> events);

// The three monitoring commands on `slot`; each holds the slot's lock for its whole
// check-and-change. A lock that cannot be taken fails with "Failed to acquire detector
// lock: {}".
std::expected<bool, std::string> system_audio_monitoring_status(SystemAudioDetectorSlot& slot);
// Fails with "System audio monitoring is already active" while a detector is present.
std::expected<void, std::string> start_system_audio_monitoring(SystemAudioDetectorSlot& slot,
                                                               std::shared_ptr<core::EventSink> events);
// Empties the slot; fails with "System audio monitoring is not active" when it was empty.
std::expected<void, std::string> stop_system_audio_monitoring(SystemAudioDetectorSlot& slot);

}  // namespace velmora::audio
