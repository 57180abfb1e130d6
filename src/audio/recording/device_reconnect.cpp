/*
 * Brings a lost device back into the active recording and reports device events and reconnection
 * state as JSON. The automatic path, started by a device event, and the manual path, started by a
 * command, both end in reconnect_locked, which finds the device by name, restarts the stream of
 * its role and then updates the recording state. RECORDING_MANAGER stays locked throughout an
 * attempt, so the manager cannot be swapped out under it. An attempt yields true when the stream
 * runs again, false when the device is not listed, and an error otherwise.
 */
#include "audio/recording/device_reconnect.h"

#include <algorithm>
#include <memory>

#include "audio/capture/audio_streams.h"
#include "audio/devices/device_monitor.h"
#include "audio/devices/discovery.h"
#include "audio/recording/recording_manager.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

using core::Json;

constexpr const char* kReconnectManagerTarget = "app_lib::audio::recording_manager";
constexpr const char* kDeviceReconnectTarget = "app_lib::audio::recording_commands";

const char* kind_text(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::DeviceDisconnected:
      return "DeviceDisconnected";
    case DeviceEvent::Kind::DeviceReconnected:
      return "DeviceReconnected";
    case DeviceEvent::Kind::DeviceListChanged:
      break;
  }
  // The list-changed case and a value outside the enumerators both end here.
  return "DeviceListChanged";
}

DeviceType stream_role(DeviceRole role) {
  return role == DeviceRole::Microphone ? DeviceType::Microphone : DeviceType::System;
}

// The attempt once `RECORDING_MANAGER` is held (by the caller, for the whole attempt)
// and holds `manager`.
std::expected<bool, std::string> reconnect_locked(RecordingManager& manager, const std::string& device_name,
                                                  DeviceRole role, std::chrono::milliseconds settle) {
  VL_INFO(kReconnectManagerTarget, "🔄 Attempting to reconnect device: {} ({})", device_name, to_string(role));

  // The devices are listed afresh for each attempt. A failed listing is an error, while a device
  // missing from the list gives false, so the caller can tell that a later attempt may succeed.
  auto listed = list_windows_audio_devices(manager.stream_manager().host());
  if (!listed) return std::unexpected(listed.error());
  auto match = std::find_if(listed->begin(), listed->end(),
                            [&](const AudioDevice& device) { return device.name == device_name; });
  if (match == listed->end()) {
    VL_WARN(kReconnectManagerTarget, "❌ Device '{}' not yet available", device_name);
    return false;
  }
  VL_INFO(kReconnectManagerTarget, "✅ Device '{}' found, recreating stream...", device_name);
  // A copy with shared ownership, because the state's device slot outlives the local list.
  auto found = std::make_shared<const AudioDevice>(*match);

  RecordingState& state = *manager.state();
  const bool microphone = role == DeviceRole::Microphone;
  // Only the stream of that role is replaced: the other one captures on without a gap.
  auto started = restart_audio_stream(stream_role(role), *found, manager.stream_manager(), settle);
  // The slot below is written only once the stream has started; after an error it keeps its
  // earlier device, which capture_status_of can then report as missing.
  if (!started) return std::unexpected(started.error());

  if (microphone) {
    state.microphone_device.set(found);
    VL_INFO(kReconnectManagerTarget, "✅ Microphone reconnected successfully");
  } else {
    state.system_device.set(found);
    VL_INFO(kReconnectManagerTarget, "✅ System audio reconnected successfully");
  }
  return true;
}

}  // namespace

std::expected<bool, std::string> reconnect_device(const std::string& device_name, DeviceRole role,
                                                  std::chrono::milliseconds settle) {
  // Held for the whole attempt, settle time included, so anything else that locks the manager
  // waits until it ends.
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return std::unexpected(std::string("Recording not active"));
  return reconnect_locked(**slot, device_name, role, settle);
}

void take_up_returned_device(const std::weak_ptr<RecordingState>& recording, const DeviceEvent& event,
                             const std::function<void()>& on_capture_change, std::chrono::milliseconds settle) {
  if (event.kind != DeviceEvent::Kind::DeviceReconnected) return;
  // The weak pointer lets an event outlive its recording without effect. Holding the state from
  // here on also makes the pointer comparison below reliable, since a new recording's state cannot
  // reuse its address.
  const auto state = recording.lock();
  if (!state) return;
  std::expected<bool, std::string> outcome;
  {
    // The lock ends with this block, before on_capture_change runs, so that a callback reading the
    // capture status can lock the manager itself.
    auto slot = RECORDING_MANAGER.lock();
    // Not (or no longer) the active recording: its stop has begun, or it never started.
    if (!*slot || (*slot)->state() != state || !state->is_recording.load()) {
      VL_INFO(kReconnectManagerTarget, "Device '{}' is back, but its recording is not active: nothing taken up",
              event.device_name);
      return;
    }
    RecordingManager& manager = **slot;
    // Restarting a stream that still runs would interrupt it for nothing, for instance when a
    // manual attempt has already brought the device back.
    if (manager.stream_manager().capturing(stream_role(event.device_type))) {
      VL_INFO(kReconnectManagerTarget, "Device '{}' is back and its stream still runs: nothing to take up",
              event.device_name);
      return;
    }
    VL_INFO(kReconnectManagerTarget, "🔁 Device '{}' is back: the recording takes it up again", event.device_name);
    outcome = reconnect_locked(manager, event.device_name, event.device_type, settle);
  }
  if (!outcome) {
    VL_ERROR(kReconnectManagerTarget, "Automatic reconnection error: {}", outcome.error());
  } else if (*outcome) {
    VL_INFO(kReconnectManagerTarget, "✅ Automatic reconnection successful");
  } else {
    VL_WARN(kReconnectManagerTarget, "❌ Automatic reconnection failed - device not available");
  }
  // Runs after every attempt, failed ones included; the early returns above skip it because they
  // changed nothing.
  if (on_capture_change) on_capture_change();
}

std::expected<bool, std::string> attempt_device_reconnect(core::AppHandle& app, const std::string& device_name,
                                                          const std::string& device_type) {
  DeviceRole role;
  if (device_type == "Microphone") {
    role = DeviceRole::Microphone;
  } else if (device_type == "SystemAudio") {
    role = DeviceRole::SystemAudio;
  } else {
    return std::unexpected("Invalid device type: " + device_type);
  }
  // The temporary lock is released at the end of this condition. It must not be held across the
  // wait below, because the task takes the same lock. The recording can end in between, so
  // reconnect_device checks again.
  if (!*RECORDING_MANAGER.lock()) return std::unexpected(std::string("Recording not active"));

  // The name and role are captured by value, so the task does not depend on the caller's
  // references. The calling thread still blocks until the attempt ends.
  auto attempt = app.runtime->spawn_blocking([device_name, role] { return reconnect_device(device_name, role); });
  auto ended = attempt.wait();
  // The result has three layers: the outer one fails when the task itself did, the next carries
  // the reconnection error, and the innermost bool says whether the device was found.
  if (!ended) return std::unexpected("Task join error: " + ended.error().message);
  if (!*ended) {
    VL_ERROR(kDeviceReconnectTarget, "Manual reconnection error: {}", ended->error());
    return std::unexpected(ended->error());
  }
  if (**ended) {
    VL_INFO(kDeviceReconnectTarget, "✅ Manual reconnection successful");
    return true;
  }
  VL_WARN(kDeviceReconnectTarget, "❌ Manual reconnection failed - device not available");
  return false;
}

Json get_reconnection_status() {
  auto slot = RECORDING_MANAGER.lock();
  Json status = Json::object();
  if (!*slot) {
    status["is_reconnecting"] = false;
    status["disconnected_device"] = nullptr;
    return status;
  }
  const RecordingState& state = *(*slot)->state();
  Json device = nullptr;
  // The device stays null when no reconnection target is set or the target names no device.
  if (auto target = state.reconnect_target.get(); target && target->device) {
    device = Json::object();
    device["device_name"] = target->device->name;
    device["device_type"] = display_text(target->role);
  }
  status["is_reconnecting"] = state.is_reconnecting.load();
  status["disconnected_device"] = std::move(device);
  return status;
}

// Removes at most one event per call and does not wait for one, so a caller polls repeatedly to
// drain the queue. Null means either no recording or no event queued.
Json poll_audio_device_events() {
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return nullptr;
  auto event = (*slot)->device_events().try_recv();
  if (!event) return nullptr;
  VL_INFO(kDeviceReconnectTarget, "📱 Device event polled: {}", debug_text(*event));
  Json answer = Json::object();
  answer["type"] = kind_text(event->kind);
  // A list change concerns no single device, so its answer holds the type alone.
  if (event->kind != DeviceEvent::Kind::DeviceListChanged) {
    answer["device_name"] = event->device_name;
    answer["device_type"] = to_string(event->device_type);
  }
  return answer;
}

}  // namespace velmora::audio
