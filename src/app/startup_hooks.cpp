/*
 * Builds the set of start-up hooks by wrapping functions of the notification and
 * background-recording subsystems in lambdas; building it runs none of them. `create_tray` is left
 * empty here.
 */
#include "app/startup_hooks.h"

#include "background_recorder/detection_control.h"
#include "background_recorder/settings.h"
#include "notifications/manager.h"
#include "notifications/manager_setup.h"

namespace velmora::app {

StartupHooks program_startup_hooks() {
  StartupHooks hooks;
  hooks.init_notification_manager = [](core::AppHandle& app) { return notifications::init_notification_manager(app); };
  hooks.set_consent = [](notifications::NotificationManager& manager, bool consent) {
    return manager.set_consent(consent);
  };
  hooks.request_system_notification_permission =
      [](notifications::NotificationManager& manager) -> std::expected<void, std::string> {
    // Just the error passes through; whatever a successful request returns is dropped.
    if (auto granted = notifications::request_system_notification_permission(manager); !granted) {
      return std::unexpected(granted.error());
    }
    return {};
  };
  hooks.meeting_detection_enabled = [](core::AppHandle& app) -> std::expected<bool, std::string> {
    auto settings = background_recorder::load_background_recording_settings(app);
    // A failed settings load is returned as an error and not as detection being off, so the caller
    // can tell the two apart.
    if (!settings) return std::unexpected(settings.error());
    return settings->meeting_detection_enabled;
  };
  hooks.start_meeting_detector = [](core::AppHandle& app) { return background_recorder::start_meeting_detector(app); };
  return hooks;
}

}  // namespace velmora::app
