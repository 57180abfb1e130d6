/*
 * Passes a notification's title and body to the desktop notifier found in the program's managed
 * state. `NotificationSystem` looks the notifier up once, when it is built, and keeps that result,
 * while `show_direct_notification` looks it up on each call. A notifier registered later is
 * therefore seen by the direct path but not by an existing `NotificationSystem`.
 */
#include "notifications/system.h"

#include "core/log.h"

namespace velmora::notifications {
namespace {

constexpr const char* kSystemTarget = "app_lib::notifications::system";
constexpr const char* kNoNotifier = "desktop notifications are not available";

}  // namespace

NotificationSystem::NotificationSystem(core::AppHandle& app)
    : notifier_(app.state.get<platform::DesktopNotifier>()) {}

std::expected<void, std::string> NotificationSystem::show(const Notification& notification) const {
  VL_INFO(kSystemTarget, "Attempting to show notification: {}", notification.title);
  VL_INFO(kSystemTarget, "Handing notification to the desktop: {}", notification.title);
  // A missing notifier is turned into the same result type as a failed show, so both take the one
  // error path below and give, for example, "Failed to show notification: desktop notifications
  // are not available".
  auto shown = notifier_ ? notifier_->show(notification.title, notification.body)
                         : std::expected<void, std::string>(std::unexpected(std::string(kNoNotifier)));
  if (!shown) {
    VL_ERROR(kSystemTarget, "Failed to show notification: {}", shown.error());
    return std::unexpected("Failed to show notification: " + shown.error());
  }
  VL_INFO(kSystemTarget, "Notification shown: {}", notification.title);
  return {};
}

bool NotificationSystem::request_permission() const {
  VL_INFO(kSystemTarget, "Requesting notification permission");
  VL_INFO(kSystemTarget, "Notification permission granted automatically for desktop applications");
  return true;
}

void NotificationSystem::clear_all() const { VL_INFO(kSystemTarget, "Clearing all notifications"); }

std::expected<void, std::string> show_system_notification(const NotificationSystem& system,
                                                          const Notification& notification) {
  return system.show(notification);
}

// Unlike `NotificationSystem::show`, this adds no prefix to the error, not even when no notifier
// is registered.
std::expected<void, std::string> show_direct_notification(core::AppHandle& app, const std::string& title,
                                                          const std::string& body) {
  auto notifier = app.state.get<platform::DesktopNotifier>();
  if (!notifier) return std::unexpected(std::string(kNoNotifier));
  return notifier->show(title, body);
}

}  // namespace velmora::notifications
