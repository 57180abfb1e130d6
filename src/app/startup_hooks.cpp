#include "app/startup_hooks.h"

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
    if (auto granted = notifications::request_system_notification_permission(manager); !granted) {
      return std::unexpected(granted.error());
    }
    return {};
  };
  // Meeting detection installs its start-up operations here.
  return hooks;
}

}  // namespace velmora::app
