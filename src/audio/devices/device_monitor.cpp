/*
 * Polls the device list in a background task and turns differences into events for a queue and an
 * optional listener. DeviceMonitor owns the task's handle, while the task owns its DeviceCheck,
 * which therefore needs no lock. The two sides share only a stop signal and a set of lost-role
 * bits, both held by shared pointers so that the task can outlive the monitor. Each round waits,
 * takes up reported losses, lists the devices and compares them with the watched names. How long
 * the next wait lasts depends on whether a watched device is missing.
 */
#include "audio/devices/device_monitor.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/devices/device_kinds.h"
#include "audio/devices/discovery.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kDeviceMonitorTarget = "app_lib::audio::device_monitor";

// Whole seconds are shortened: 5000 ms reads "5s", 2500 ms reads "2500ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Number of consecutive missing checks that makes a disconnection. With the default intervals a
// wired device is reported about 2 s after the first check that misses it, a Bluetooth device
// about 4 s after, plus the time the listings take.
std::uint32_t threshold(const MonitoredDevice& device) { return device.is_bluetooth ? 3 : 2; }

unsigned role_bit(DeviceRole role) { return role == DeviceRole::Microphone ? 1u : 2u; }

const char* kind_name(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::DeviceDisconnected: return "DeviceDisconnected";
    case DeviceEvent::Kind::DeviceReconnected: return "DeviceReconnected";
    case DeviceEvent::Kind::DeviceListChanged: return "DeviceListChanged";
  }
  return "?";
}

}  // namespace

std::string debug_text(const DeviceEvent& event) {
  if (event.kind == DeviceEvent::Kind::DeviceListChanged) return kind_name(event.kind);
  return fmt::format("{} {{ device_name: \"{}\", device_type: {} }}", kind_name(event.kind), event.device_name,
                     to_string(event.device_type));
}

// The last list starts empty, so the first listing that finds a device also sends
// DeviceListChanged.
DeviceCheck::DeviceCheck(std::vector<MonitoredDevice> devices, core::Sender<DeviceEvent> events, Intervals intervals,
                         std::function<void(const DeviceEvent&)> on_event)
    : devices_(std::move(devices)), events_(std::move(events)), on_event_(std::move(on_event)), intervals_(intervals),
      interval_(intervals.while_missing) {}

// The event is queued before the listener runs, so a listener can count on it being in the
// channel. With a listener the event is copied into the channel, because it is needed again for
// the call. The listener runs inside the check and holds it up until it returns.
void DeviceCheck::send(DeviceEvent event) {
  if (!on_event_) {
    (void)events_.try_send(std::move(event));  // a vanished consumer drops it
    return;
  }
  (void)events_.try_send(event);
  on_event_(event);
}

void DeviceCheck::count_lost(DeviceRole role) {
  for (auto& device : devices_) {
    // The count is set to 1 and never raised for a device already missing. Raising it from 1 to 2
    // here would step a wired device onto its threshold without an event, and the next check would
    // go past it.
    if (device.device_type != role || device.missing_checks > 0) continue;
    device.missing_checks = 1;
    VL_INFO(kDeviceMonitorTarget, "⚠️ Device '{}' lost its capture stream; counted missing until it is listed again",
            device.name);
  }
}

std::chrono::milliseconds DeviceCheck::run(const std::expected<std::vector<AudioDevice>, std::string>& listing) {
  if (!listing) {
    VL_ERROR(kDeviceMonitorTarget, "Failed to list audio devices: {}", listing.error());
    // A failed listing says nothing about the devices, so no missing check is counted and the old
    // list is kept.
    return interval_;
  }
  const auto& list = *listing;
  // Only the number is compared: one device swapped for another between two checks sends no
  // DeviceListChanged.
  if (list.size() != last_list_.size()) {
    VL_DEBUG(kDeviceMonitorTarget, "Device list changed: {} -> {} devices", last_list_.size(), list.size());
    send(DeviceEvent::list_changed());
  }
  last_list_ = list;

  for (auto& device : devices_) {
    const bool present =
        std::any_of(list.begin(), list.end(), [&](const AudioDevice& d) { return d.name == device.name; });
    if (present) {
      // A single missing check is enough for this event, so a reconnection can arrive without a
      // disconnection before it. This is what makes count_lost work for a device that was never
      // seen gone.
      if (device.missing_checks > 0) {
        VL_INFO(kDeviceMonitorTarget, "✅ Device '{}' reconnected after {} missing checks", device.name, device.missing_checks);
        send(DeviceEvent::reconnected(device.name, device.device_type));
        device.missing_checks = 0;
      }
      continue;
    }
    device.missing_checks += 1;
    VL_DEBUG(kDeviceMonitorTarget, "⚠️ Device '{}' missing for {} checks (threshold: {})", device.name, device.missing_checks,
             threshold(device));
    // Equality, not "at least", so one absence sends one disconnection however long it lasts.
    // After count_lost a wired device starts at 1, and the first check that misses it already
    // reaches 2.
    if (device.missing_checks == threshold(device)) {
      VL_WARN(kDeviceMonitorTarget, "❌ Device '{}' ({}) disconnected!", device.name, to_string(device.device_type));
      send(DeviceEvent::disconnected(device.name, device.device_type));
    }
  }

  const bool any_missing =
      std::any_of(devices_.begin(), devices_.end(), [](const MonitoredDevice& d) { return d.missing_checks > 0; });
  const auto next = any_missing ? intervals_.while_missing : intervals_.while_present;
  if (next != interval_) {
    VL_DEBUG(kDeviceMonitorTarget, "Adjusting monitor interval to {}", duration_text(next));
    interval_ = next;
  }
  return interval_;
}

void StopSignal::notify() {
  {
    // The flag changes under the mutex; otherwise a waiter that has just read it as false, but is
    // not asleep yet, could miss the wake-up.
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an earlier notify returns at once, and a spurious
  // wake-up goes back to waiting.
  if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

std::pair<std::unique_ptr<DeviceMonitor>, core::Receiver<DeviceEvent>> DeviceMonitor::create(Options options) {
  auto [sender, receiver] = core::unbounded_channel<DeviceEvent>();
  if (!options.list_devices) options.list_devices = [] { return list_windows_audio_devices(); };
  return {std::unique_ptr<DeviceMonitor>(new DeviceMonitor(std::move(options), std::move(sender))),
          std::move(receiver)};
}

DeviceMonitor::DeviceMonitor(Options options, core::Sender<DeviceEvent> events)
    : options_(std::move(options)), events_(std::move(events)) {}

DeviceMonitor::~DeviceMonitor() { stop_signal_->notify(); }

bool DeviceMonitor::running() const {
  std::lock_guard lock(mutex_);
  return task_.has_value();
}

std::expected<void, std::string> DeviceMonitor::start(const std::optional<AudioDevice>& microphone,
                                                      const std::optional<AudioDevice>& system_audio) {
  // Held to the end, so that two simultaneous starts cannot both find task_ empty and spawn two
  // tasks.
  std::lock_guard lock(mutex_);
  if (task_) {
    VL_WARN(kDeviceMonitorTarget, "Device monitor already running");
    return {};
  }
  std::vector<MonitoredDevice> devices;
  if (microphone) {
    devices.push_back(new_monitored_device(microphone->name, DeviceRole::Microphone));
    VL_INFO(kDeviceMonitorTarget, "🔍 Monitoring microphone: '{}' (Bluetooth: {})", devices.back().name, devices.back().is_bluetooth);
  }
  if (system_audio) {
    devices.push_back(new_monitored_device(system_audio->name, DeviceRole::SystemAudio));
    VL_INFO(kDeviceMonitorTarget, "🔍 Monitoring system audio: '{}' (Bluetooth: {})", devices.back().name,
            devices.back().is_bluetooth);
  }
  if (devices.empty()) return std::unexpected(std::string("No devices to monitor"));

  // Lives on the blocking pool: it waits between checks and lists devices synchronously.
  task_ = core::Runtime::global().spawn_blocking(
      [check = DeviceCheck(std::move(devices), events_, options_.intervals, options_.on_event), stop = stop_signal_,
       list = options_.list_devices, on_wait = options_.on_wait, lost = lost_roles_]() mutable {
        while (true) {
          if (on_wait) on_wait(check.interval());
          // The wait comes before the listing, so a stop cuts the pause short. A stop that arrives
          // during a listing takes effect at the next wait.
          if (stop->wait_for(check.interval())) {
            VL_INFO(kDeviceMonitorTarget, "Device monitor received stop signal");
            return;
          }
          // Losses reported before the listing began; a later one waits for the next check.
          const unsigned roles = lost->exchange(0);
          for (DeviceRole role : {DeviceRole::Microphone, DeviceRole::SystemAudio}) {
            if (roles & role_bit(role)) check.count_lost(role);
          }
          check.run(list());
        }
      });
  VL_INFO(kDeviceMonitorTarget, "✅ Device monitor started");
  return {};
}

void DeviceMonitor::report_lost(DeviceRole role) { lost_roles_->fetch_or(role_bit(role)); }

// Must not be called from on_event: that runs on the task's own thread, and the task would wait
// for its own end.
void DeviceMonitor::stop() {
  VL_INFO(kDeviceMonitorTarget, "Stopping device monitor");
  stop_signal_->notify();
  std::optional<core::Task<void>> task;
  {
    std::lock_guard lock(mutex_);
    // The task is taken out under the lock but awaited without it, so a listener calling running()
    // meanwhile does not block the task that this call waits for.
    task.swap(task_);
  }
  if (task) (void)task->wait();
  VL_INFO(kDeviceMonitorTarget, "Device monitor stopped");
}

}  // namespace velmora::audio
