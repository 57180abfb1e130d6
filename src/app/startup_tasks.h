// The two background start-up tasks that the start-up sequence owns: notifications and
// meeting detection. Each runs on the runtime, holds its own reference to the
// application handle and logs its own failures; nothing waits for it.
#pragma once

#include <memory>

#include "app/startup_hooks.h"
#include "core/app_handle.h"
#include "core/runtime.h"

namespace velmora::app {

// Makes the notification manager (`hooks.init_notification_manager`; a failure logs
// "Failed to initialize notification manager: {}" and leaves the slot empty), gives
// consent and marks the permission granted on it (failures log "Failed to set initial
// consent: {}" / "Failed to request initial permission: {}" and the task goes on), then
// stores it in `NotificationManagerSlot` under its write lock, replacing any manager
// there, and logs "Notification system initialized with default permissions". A missing
// slot is fatal.
core::Task<void> init_notifications_on_startup(std::shared_ptr<core::AppHandle> app, StartupHooks hooks);

// Reads the background-recording settings (a failure logs "Failed to load background
// recorder settings: {}" (warn) and ends); when meeting detection is enabled starts the
// detector, logging "Failed to start meeting detection: {}" (warn) when it fails. With
// detection disabled nothing is started or logged.
core::Task<void> start_meeting_detection_on_startup(std::shared_ptr<core::AppHandle> app, StartupHooks hooks);

}  // namespace velmora::app
