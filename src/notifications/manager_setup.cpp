/*
 * Builds a ready notification manager in two steps, creation and then initialisation, and returns
 * it without storing it. The manual path looks in the slot first, builds only when the slot is
 * empty, and then stores the result. The failure text kept behind a mutex is process-wide and is
 * consulted before each build.
 */
#include "notifications/manager_setup.h"

#include <mutex>

#include "core/log.h"

namespace velmora::notifications {
namespace {

constexpr const char* kManagerSetupTarget = "app_lib::notifications::commands";

std::mutex g_hook_mutex;
std::optional<std::string> g_init_failure;

std::optional<std::string> init_failure_for_tests() {
  // Answers a copy, so the hook's lock is already released while the manager is being made.
  std::lock_guard lock(g_hook_mutex);
  return g_init_failure;
}

}  // namespace

void set_init_notification_manager_failure_for_tests(std::optional<std::string> error) {
  std::lock_guard lock(g_hook_mutex);
  g_init_failure = std::move(error);
}

std::expected<std::shared_ptr<NotificationManager>, std::string> init_notification_manager(core::AppHandle& app) {
  VL_INFO(kManagerSetupTarget, "Initializing notification manager...");
  if (auto failure = init_failure_for_tests()) return std::unexpected(*failure);
  auto manager = NotificationManager::create(app);
  if (!manager) return std::unexpected(manager.error());
  // A manager that cannot be made ready is dropped here, so a caller never receives one that
  // exists but failed its initialisation.
  if (auto ready = initialize_notification_system(**manager); !ready) return std::unexpected(ready.error());
  VL_INFO(kManagerSetupTarget, "Notification manager initialized successfully");
  return manager;
}

std::expected<void, std::string> initialize_notification_manager_manually(core::AppHandle& app,
                                                                        NotificationManagerSlot& slot) {
  VL_INFO(kManagerSetupTarget, "Manual initialization of notification manager requested");
  {
    // The shared lock must end with this block: the same thread takes the slot's mutex exclusively
    // below, and a `std::shared_mutex` cannot be upgraded.
    std::shared_lock lock(slot.mutex);
    if (slot.manager) return {};
  }
  auto manager = init_notification_manager(app);
  if (!manager) {
    VL_ERROR(kManagerSetupTarget, "Failed to initialize notification manager manually: {}", manager.error());
    return std::unexpected("Failed to initialize notification manager: " + manager.error());
  }
  std::unique_lock lock(slot.mutex);
  slot.manager = std::move(*manager);
  VL_INFO(kManagerSetupTarget, "Notification manager initialized successfully via manual command");
  return {};
}

}  // namespace velmora::notifications
