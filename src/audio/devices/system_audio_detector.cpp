/*
 * Implements the monitoring commands around one detector slot, plus the callback that turns
 * detector reports into log lines and front-end events. A start builds the callback, gives it to a
 * new detector, starts that detector and then stores it in the slot. The slot's pointer is the
 * whole monitoring state: non-null means active. Each command reads or changes it under the slot's
 * mutex.
 */
#include "audio/devices/system_audio_detector.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kDetectorTarget = "app_lib::audio::system_detector";
constexpr const char* kCommandsTarget = "app_lib::audio::system_audio_commands";

// Takes the slot's lock, or the error text of a lock that cannot be taken.
std::expected<std::unique_lock<std::mutex>, std::string> lock_slot(SystemAudioDetectorSlot& slot) {
  // Locking a `std::mutex` can throw `std::system_error`, which becomes an error value here. On
  // success the returned lock keeps the mutex held until the caller's variable goes out of scope.
  try {
    return std::unique_lock<std::mutex>(slot.mutex);
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Failed to acquire detector lock: {}", e.what()));
  }
}

}  // namespace

SystemAudioDetector::SystemAudioDetector(SystemAudioCallback callback) : callback_(std::move(callback)) {}

std::expected<void, std::string> SystemAudioDetector::start() {
  VL_WARN(kDetectorTarget, "System audio detection is only supported on macOS");
  // Nothing is watched, so nothing will ever call back.
  callback_ = nullptr;
  return {};
}

SystemAudioCallback system_audio_event_callback(std::shared_ptr<core::EventSink> events) {
  // The callback owns a share of the event sink, so the sink lives at least as long as the
  // callback does.
  return [events = std::move(events)](const SystemAudioReport& report) {
    if (report.kind == SystemAudioReport::Kind::Started) {
      VL_INFO(kCommandsTarget, "System audio started by apps: {}", report.apps);
      core::Json names = core::Json::array();
      for (const auto& app : report.apps) names.push_back(app);
      (void)events->emit("system-audio-started", names);
    } else {
      (void)events->emit("system-audio-stopped", core::Json());
      VL_INFO(kCommandsTarget, "System audio stopped");
    }
  };
}

std::expected<bool, std::string> system_audio_monitoring_status(SystemAudioDetectorSlot& slot) {
  auto lock = lock_slot(slot);
  if (!lock) return std::unexpected(lock.error());
  return slot.detector != nullptr;
}

std::expected<void, std::string> start_system_audio_monitoring(SystemAudioDetectorSlot& slot,
                                                               std::shared_ptr<core::EventSink> events) {
  auto lock = lock_slot(slot);
  if (!lock) return std::unexpected(lock.error());
  // The lock taken above stays held until the new detector is stored, so of two simultaneous
  // starts the second finds the slot filled and fails.
  if (slot.detector) return std::unexpected(std::string("System audio monitoring is already active"));
  auto detector = std::make_shared<SystemAudioDetector>(system_audio_event_callback(std::move(events)));
  // Starting comes before storing: if it fails, the slot stays empty and a later start can try
  // again.
  if (auto started = detector->start(); !started) return std::unexpected(started.error());
  slot.detector = std::move(detector);
  return {};
}

std::expected<void, std::string> stop_system_audio_monitoring(SystemAudioDetectorSlot& slot) {
  std::shared_ptr<SystemAudioDetector> detector;
  {
    auto lock = lock_slot(slot);
    if (!lock) return std::unexpected(lock.error());
    // Taking the pointer and emptying the slot happen under one lock, so of two simultaneous stops
    // one gets the detector and the other gets null and the "not active" error.
    detector = std::exchange(slot.detector, nullptr);
  }
  if (!detector) return std::unexpected(std::string("System audio monitoring is not active"));
  return {};  // the detector is released here, outside the lock
}

}  // namespace velmora::audio
