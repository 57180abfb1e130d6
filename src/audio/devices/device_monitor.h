// Watches the devices of a running recording: polls the device list and reports when
// a watched device disappears, comes back, or when the number of devices changes.
//
// The monitor never touches the capture streams; recording control reads its events
// from the receiving end (the front end's polling) and hears each one as it is sent (a
// listener, which takes a returned device up again). A device whose capture stream was
// lost counts as missing from then on, so that its return is reported even when no
// check saw it gone. All its log records carry the module tag
// "app_lib::audio::device_monitor".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/devices/audio_device.h"
#include "audio/devices/monitored_device.h"
#include "core/channel.h"
#include "core/runtime.h"

namespace velmora::audio {

struct DeviceEvent {
  enum class Kind { DeviceDisconnected, DeviceReconnected, DeviceListChanged };
  Kind kind = Kind::DeviceListChanged;
  std::string device_name;                         // empty for DeviceListChanged
  DeviceRole device_type = DeviceRole::Microphone;  // unused for DeviceListChanged

  static DeviceEvent disconnected(std::string name, DeviceRole role) {
    return {Kind::DeviceDisconnected, std::move(name), role};
  }
  static DeviceEvent reconnected(std::string name, DeviceRole role) {
    return {Kind::DeviceReconnected, std::move(name), role};
  }
  static DeviceEvent list_changed() { return {}; }
  bool operator==(const DeviceEvent&) const = default;
};

// For logs: `DeviceDisconnected { device_name: "Mic", device_type: Microphone }`,
// `DeviceListChanged`.
std::string debug_text(const DeviceEvent& event);

// The monitor's state between checks and one check: counts missing checks per device
// and sends the events. Used by the monitor task; not synchronised.
class DeviceCheck {
 public:
  struct Intervals {
    std::chrono::milliseconds while_present{5'000};
    std::chrono::milliseconds while_missing{2'000};  // also the first one
  };

  // `on_event`, when given, hears every event right after it was sent.
  DeviceCheck(std::vector<MonitoredDevice> devices, core::Sender<DeviceEvent> events, Intervals intervals,
              std::function<void(const DeviceEvent&)> on_event = {});

  // Compares `listing` with the last one and the watched devices, sends what changed,
  // and returns the interval until the next check. A failed listing changes nothing.
  std::chrono::milliseconds run(const std::expected<std::vector<AudioDevice>, std::string>& listing);

  // The capture stream of the device watched in `role` was lost: a device not missing yet
  // counts one missing check (no event), so that the next check that lists it reports it
  // back.
  void count_lost(DeviceRole role);

  std::chrono::milliseconds interval() const { return interval_; }
  const std::vector<MonitoredDevice>& devices() const { return devices_; }

 private:
  void send(DeviceEvent event);

  std::vector<MonitoredDevice> devices_;
  std::vector<AudioDevice> last_list_;
  core::Sender<DeviceEvent> events_;
  std::function<void(const DeviceEvent&)> on_event_;
  Intervals intervals_;
  std::chrono::milliseconds interval_;
};

// A wake-up that is remembered when nobody waits (at most one pending).
class StopSignal {
 public:
  void notify();
  // True when notified within `timeout` (the notification is then used up).
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

class DeviceMonitor {
 public:
  using DeviceLister = std::function<std::expected<std::vector<AudioDevice>, std::string>()>;

  struct Options {
    DeviceLister list_devices;  // empty: the device list of this process's audio host
    DeviceCheck::Intervals intervals;
    // Tests: called by the task with every interval before it waits.
    std::function<void(std::chrono::milliseconds)> on_wait;
    // Called by the task with every event right after it was queued, on the task's
    // thread (a thread of the blocking pool, which it may block: the next check waits).
    std::function<void(const DeviceEvent&)> on_event;
  };

  // A monitor without a task, and the receiving end of its event channel.
  static std::pair<std::unique_ptr<DeviceMonitor>, core::Receiver<DeviceEvent>> create(Options options = {});

  // Starts the monitor task for the given devices (only their names count). Warns and
  // succeeds when a task runs already. Fails with "No devices to monitor" for none.
  std::expected<void, std::string> start(const std::optional<AudioDevice>& microphone,
                                         const std::optional<AudioDevice>& system_audio);

  // Signals the task to stop and waits until it has ended (no time limit). Never fails.
  void stop();

  // The capture stream of the device watched in `role` was lost: before its next check
  // the task counts that device as missing (`DeviceCheck::count_lost`). Any thread; never
  // blocks.
  void report_lost(DeviceRole role);

  bool running() const;

  // Signals the stop once and lets go of the task without waiting.
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

 private:
  DeviceMonitor(Options options, core::Sender<DeviceEvent> events);

  Options options_;
  core::Sender<DeviceEvent> events_;
  std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
  // Roles reported lost since the task's last check, one bit each (Microphone 1, SystemAudio 2).
  std::shared_ptr<std::atomic<unsigned>> lost_roles_ = std::make_shared<std::atomic<unsigned>>(0);
  mutable std::mutex mutex_;
  std::optional<core::Task<void>> task_;
};

}  // namespace velmora::audio
