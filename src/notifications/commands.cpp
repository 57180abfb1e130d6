/*
 * Runs the page's notification calls on the manager held in a shared slot. `register_commands`
 * pairs each name with a handler and with descriptors that supply its arguments in parameter
 * order. The usual handler takes the slot's read lock, reports an empty slot as an error and runs
 * one manager operation. That lock guards the slot's pointer, while the manager synchronises its
 * own settings. The two commands that can create the manager also take the application handle.
 */
#include "notifications/commands.h"

#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "notifications/manager.h"
#include "notifications/manager_setup.h"
#include "notifications/notification.h"
#include "notifications/notification_manager_slot.h"
#include "notifications/settings.h"

namespace velmora::commands {
// The specialisation has to stand before the first use of `arg<NotificationSettings>`, which would
// otherwise pick the primary template.
template <>
struct ArgType<notifications::NotificationSettings> {
  static std::string name() { return "NotificationSettings"; }
  static std::expected<notifications::NotificationSettings, std::string> decode(const core::Json& v) {
    return notifications::read_notification_settings(v);
  }
};
}  // namespace velmora::commands

namespace velmora::notifications {
namespace {

constexpr const char* kCommandsTarget = "app_lib::notifications::commands";
constexpr const char* kEmptySlot = "Notification manager not initialized";

using Slot = std::shared_ptr<NotificationManagerSlot>;
using Void = std::expected<void, std::string>;

auto slot_arg() { return commands::state<NotificationManagerSlot>("managerState", "NotificationManagerSlot"); }

// Runs `operation` on the stored manager under the slot's read lock; the empty slot's
// text when none is stored.
template <class F>
auto with_manager(NotificationManagerSlot& slot, F operation)
    -> std::expected<typename std::invoke_result_t<F, NotificationManager&>::value_type, std::string> {
  std::shared_lock lock(slot.mutex);
  if (!slot.manager) return std::unexpected(std::string(kEmptySlot));
  // The result is built before `lock` is released, so no writer can replace the manager while
  // `operation` runs. `F` must return a `std::expected`, because the return type is taken from its
  // `value_type`; hence the spelled-out result types of the lambdas passed here.
  return operation(*slot.manager);
}

// Puts `prefix` before a failure and passes a success on: "disk full" with "Failed to set consent:
// " becomes "Failed to set consent: disk full".
template <class T>
std::expected<T, std::string> wrap(std::expected<T, std::string> result, const char* prefix) {
  if (!result) return std::unexpected(prefix + result.error());
  return result;
}

// Creates the manager if the slot is empty, gives consent, asks for permission and then shows the
// test. Consent goes through `set_consent`, so it is stored and stays in force afterwards.
Void test_with_auto_consent(core::AppHandle& app, NotificationManagerSlot& slot) {
  VL_INFO(kCommandsTarget, "Testing notification with automatic consent");
  bool present = false;
  {
    // This lock ends with the block, before the initialiser is handed the slot. A
    // `std::shared_mutex` cannot be upgraded, so an initialiser taking it exclusively would wait
    // on a read lock still held by this thread.
    std::shared_lock lock(slot.mutex);
    present = static_cast<bool>(slot.manager);
  }
  if (!present) {
    if (auto made = initialize_notification_manager_manually(app, slot); !made) {
      return std::unexpected("Failed to initialize manager: " + made.error());
    }
  }
  std::shared_lock lock(slot.mutex);
  // The slot was unlocked in between, so its pointer is looked at again before use.
  if (!slot.manager) return std::unexpected(std::string("Manager still not initialized"));
  // A failure here or in the permission request is only logged: `show_test` consults neither, so
  // its own result decides what the page is told.
  if (auto consent = slot.manager->set_consent(true); !consent) {
    VL_ERROR(kCommandsTarget, "Failed to set consent: {}", consent.error());
  }
  if (auto permission = request_system_notification_permission(*slot.manager); !permission) {
    VL_ERROR(kCommandsTarget, "Failed to request permission: {}", permission.error());
  }
  if (auto shown = slot.manager->show_test(); !shown) {
    return std::unexpected("Failed to show test notification: " + shown.error());
  }
  return {};
}

}  // namespace

void register_commands(commands::CommandTable& table) {
  using commands::arg;
  table.task(
      "set_manual_dnd",
      [](bool enabled, Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Setting manual DND mode: {}", enabled);
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        return wrap(slot->manager->set_manual_dnd(enabled), "Failed to set manual DND: ");
      },
      arg<bool>("enabled"), slot_arg());
  table.task(
      "get_system_dnd_status",
      [](Slot slot) {
        return with_manager(*slot, [](NotificationManager& m) -> std::expected<bool, std::string> {
          // Reports the system's state alone; `is_dnd_active` below also weighs the manual mode
          // and whether the system's state is to be respected.
          return m.system().is_system_dnd_active();
        });
      },
      slot_arg());
  table.task(
      "is_dnd_active",
      [](Slot slot) {
        return with_manager(*slot,
                            [](NotificationManager& m) -> std::expected<bool, std::string> { return m.is_dnd_active(); });
      },
      slot_arg());
  table.task(
      "request_notification_permission",
      [](Slot slot) {
        VL_INFO(kCommandsTarget, "Requesting notification permission");
        // The empty slot's text stays unwrapped; only the operation's failure is wrapped.
        std::shared_lock lock(slot->mutex);
        // Without a trailing return type both returns must deduce the same type, so the error is
        // spelled as the `std::expected<bool, std::string>` that `wrap` gives below.
        if (!slot->manager) return std::expected<bool, std::string>(std::unexpected(std::string(kEmptySlot)));
        return wrap(request_system_notification_permission(*slot->manager), "Failed to request permission: ");
      },
      slot_arg());
  table.task(
      "set_notification_settings",
      [](NotificationSettings settings, Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Setting notification settings");
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        return wrap(slot->manager->update_settings(std::move(settings)), "Failed to update settings: ");
      },
      arg<NotificationSettings>("settings"), slot_arg());
  table.task(
      "get_notification_settings",
      [](Slot slot) {
        VL_INFO(kCommandsTarget, "Getting notification settings");
        return with_manager(*slot, [](NotificationManager& m) -> std::expected<NotificationSettings, std::string> {
          return m.get_settings();
        });
      },
      slot_arg());
  table.task(
      "get_notification_stats",
      [](Slot slot) {
        return with_manager(*slot, [](NotificationManager& m) -> std::expected<core::Json, std::string> {
          // An exception from gathering the figures or turning them into JSON becomes an error
          // text instead of leaving the handler.
          try {
            return core::Json(m.get_stats());
          } catch (const std::exception& e) {
            return std::unexpected(std::string("Failed to serialize stats: ") + e.what());
          }
        });
      },
      slot_arg());
  table.task(
      "test_notification_with_auto_consent",
      [](std::reference_wrapper<core::AppHandle> app, Slot slot) { return test_with_auto_consent(app.get(), *slot); },
      commands::app_handle(), slot_arg());
  table.task(
      "initialize_notification_manager_manual",
      [](std::reference_wrapper<core::AppHandle> app, Slot slot) {
        return initialize_notification_manager_manually(app.get(), *slot);
      },
      commands::app_handle(), slot_arg());
  table.task(
      "is_notification_system_ready",
      [](Slot slot) {
        std::shared_lock lock(slot->mutex);
        // An empty slot counts as not ready rather than as an error, so the page can ask before a
        // manager exists.
        return slot->manager ? slot->manager->is_ready() : false;
      },
      slot_arg());
  table.task(
      "clear_notifications",
      [](Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Clearing all notifications");
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        slot->manager->system().clear_all();
        return {};
      },
      slot_arg());
  table.task(
      "set_notification_consent",
      [](bool consent, Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Setting notification consent: {}", consent);
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        return wrap(slot->manager->set_consent(consent), "Failed to set consent: ");
      },
      arg<bool>("consent"), slot_arg());
  table.task(
      "show_notification",
      [](Notification notification, Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Showing custom notification: {}", notification.title);
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        // Success does not prove that something appeared: the manager also returns it when
        // consent, permission, do-not-disturb or a preference made it skip the notification.
        return wrap(slot->manager->show_notification(std::move(notification)), "Failed to show notification: ");
      },
      arg<Notification>("notification"), slot_arg());
  table.task(
      "show_test_notification",
      [](Slot slot) -> Void {
        VL_INFO(kCommandsTarget, "Showing test notification");
        std::shared_lock lock(slot->mutex);
        if (!slot->manager) return std::unexpected(std::string(kEmptySlot));
        return wrap(slot->manager->show_test(), "Failed to show test notification: ");
      },
      slot_arg());
}

}  // namespace velmora::notifications
