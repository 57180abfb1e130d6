// The system notifier: hands a notification's title and body to the desktop's
// notifications, and answers what this platform knows of permission and
// do-not-disturb (granted without asking; never active).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "notifications/notification.h"
#include "platform/desktop/desktop_notifier.h"

namespace velmora::notifications {

class NotificationSystem {
 public:
  // The notifier registered in the program's managed state (type
  // `platform::DesktopNotifier`); without one every show fails.
  explicit NotificationSystem(core::AppHandle& app);

  // Logs, then asks the desktop to show only the title and the body. Fails with
  // "Failed to show notification: {desktop's text}" (also logged at error level).
  std::expected<void, std::string> show(const Notification& notification) const;
  // Logs "Requesting notification permission" and answers true; nothing is asked.
  bool request_permission() const;
  // Always false: the desktop's do-not-disturb state is not asked.
  bool is_system_dnd_active() const { return false; }
  // Logs "Clearing all notifications"; notifications already shown stay.
  void clear_all() const;

 private:
  std::shared_ptr<platform::DesktopNotifier> notifier_;
};

// The system notifier showing `notification` (see `NotificationSystem::show`).
std::expected<void, std::string> show_system_notification(const NotificationSystem& system,
                                                          const Notification& notification);

// A notification shown straight through the program's desktop notifier, with no filter:
// the title and body only. Fails with the notifier's own text (not logged here).
std::expected<void, std::string> show_direct_notification(core::AppHandle& app, const std::string& title,
                                                          const std::string& body);

}  // namespace velmora::notifications
