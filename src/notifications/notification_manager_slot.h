#pragma once

#include <memory>
#include <shared_mutex>

namespace velmora::notifications {

class NotificationManager;

// Managed state: the notification manager once its start-up task has made it.
struct NotificationManagerSlot {
  std::shared_mutex mutex;
  std::shared_ptr<NotificationManager> manager;  // empty until started
};

}  // namespace velmora::notifications
