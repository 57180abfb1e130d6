// The start-up steps whose subsystems plug in from outside `setup_app`: the tray, the
// notification manager and meeting detection. Each is one function in `StartupHooks`;
// a subsystem fills its own in `program_startup_hooks()` (both programs) or, for the
// desktop alone, in velmora_main.cpp. Tests put recording fakes in them.
//
// An empty function is a subsystem that is not there: its step does nothing beyond the
// start-up sequence's own records.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/app_handle.h"

namespace velmora::notifications {
class NotificationManager;
}

namespace velmora::app {

struct StartupHooks {
  // Step 3, on the main thread: creates the tray. An error is logged ("Failed to create
  // system tray: {}") and the program goes on without a tray.
  std::function<std::expected<void, std::string>(core::AppHandle&)> create_tray;

  // The notification task (runs on the runtime). `init_notification_manager` makes a
  // new manager with its settings loaded and its system notifier initialised, storing
  // it nowhere; `set_consent` and `request_system_notification_permission` run on that
  // manager before anybody else can see it. Empty `init_notification_manager`: the task
  // ends at once and the slot stays empty; an empty one of the other two is skipped.
  std::function<std::expected<std::shared_ptr<notifications::NotificationManager>, std::string>(core::AppHandle&)>
      init_notification_manager;
  std::function<std::expected<void, std::string>(notifications::NotificationManager&, bool consent)> set_consent;
  std::function<std::expected<void, std::string>(notifications::NotificationManager&)>
      request_system_notification_permission;

  // The meeting-detection task (runs on the runtime). `meeting_detection_enabled` loads
  // the background-recording settings and answers their `meeting_detection_enabled`
  // (an error only when the settings store cannot be opened); empty: the default
  // settings, which enable detection. `start_meeting_detector` starts the polling task
  // unless one runs; empty: nothing to start.
  std::function<std::expected<bool, std::string>(core::AppHandle&)> meeting_detection_enabled;
  std::function<std::expected<void, std::string>(core::AppHandle&)> start_meeting_detector;
};

// The hooks both programs start with: every subsystem that has landed fills its own
// here. The desktop program adds its tray on top.
StartupHooks program_startup_hooks();

}  // namespace velmora::app
