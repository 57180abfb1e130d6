/*
 * Queues two start-up jobs on the runtime's blocking pool. Each function only moves the
 * application handle and the hooks into a job and returns its task; the job then calls the hooks
 * in turn. An unset hook is no error, and a failing one is logged here, so the returned task
 * carries no outcome.
 */
#include "app/startup_tasks.h"

#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "core/thread.h"
#include "notifications/notification_manager_slot.h"

namespace velmora::app {

namespace {
constexpr const char* kStartupTasksTarget = "app_lib";
}

core::Task<void> init_notifications_on_startup(std::shared_ptr<core::AppHandle> app, StartupHooks hooks) {
  // Read before `app` is moved into the job, which leaves this parameter empty.
  auto* runtime = app->runtime;
  // The manager's start-up reads and writes its settings file: the blocking pool.
  return runtime->spawn_blocking([app = std::move(app), hooks = std::move(hooks)] {
    auto slot = app->state.get<notifications::NotificationManagerSlot>();
    // Checked ahead of the hooks, so a missing slot is fatal even when no manager would be made.
    if (!slot) core::fatal_error("NotificationManagerSlot is not managed");
    if (!hooks.init_notification_manager) return;
    auto made = hooks.init_notification_manager(*app);
    if (!made) {
      VL_ERROR(kStartupTasksTarget, "Failed to initialize notification manager: {}", made.error());
      return;
    }
    std::shared_ptr<notifications::NotificationManager> manager = std::move(*made);
    if (hooks.set_consent) {
      if (auto consent = hooks.set_consent(*manager, true); !consent) {
        VL_ERROR(kStartupTasksTarget, "Failed to set initial consent: {}", consent.error());
      }
    }
    if (hooks.request_system_notification_permission) {
      if (auto permission = hooks.request_system_notification_permission(*manager); !permission) {
        VL_ERROR(kStartupTasksTarget, "Failed to request initial permission: {}", permission.error());
      }
    }
    // Taken only for the store: no hook runs under the slot's lock, and whoever locks the slot
    // finds the new manager only after consent and permission were tried.
    std::unique_lock lock(slot->mutex);
    slot->manager = std::move(manager);
    VL_INFO(kStartupTasksTarget, "Notification system initialized with default permissions");
  });
}

core::Task<void> start_meeting_detection_on_startup(std::shared_ptr<core::AppHandle> app, StartupHooks hooks) {
  auto* runtime = app->runtime;
  return runtime->spawn_blocking([app = std::move(app), hooks = std::move(hooks)] {
    // True stands when no settings hook is set: with only `start_meeting_detector` given, the
    // detector starts.
    std::expected<bool, std::string> enabled = true;
    if (hooks.meeting_detection_enabled) enabled = hooks.meeting_detection_enabled(*app);
    if (!enabled) {
      VL_WARN(kStartupTasksTarget, "Failed to load background recorder settings: {}", enabled.error());
      return;
    }
    if (!*enabled || !hooks.start_meeting_detector) return;
    if (auto started = hooks.start_meeting_detector(*app); !started) {
      VL_WARN(kStartupTasksTarget, "Failed to start meeting detection: {}", started.error());
    }
  });
}

}  // namespace velmora::app
