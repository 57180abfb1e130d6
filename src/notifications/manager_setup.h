// Making the notification manager and storing it in `NotificationManagerSlot`: at start,
// on request of the page, and (see recording_events.h) for the first recording.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "notifications/manager.h"
#include "notifications/notification_manager_slot.h"

namespace velmora::notifications {

// Makes a manager and makes it ready; the caller stores it. Fails with the creation's or
// the initialisation's error.
std::expected<std::shared_ptr<NotificationManager>, std::string> init_notification_manager(core::AppHandle& app);

// Tests only: while set, `init_notification_manager` fails with `error` before it makes
// anything (nothing: it works again). Process-wide.
void set_init_notification_manager_failure_for_tests(std::optional<std::string> error);

// The manual initialisation: nothing when the slot holds a manager; otherwise makes one
// (without the start-up's consent and permission steps) and stores it. Fails with
// "Failed to initialize notification manager: {cause}".
std::expected<void, std::string> initialize_notification_manager_manually(core::AppHandle& app,
                                                                        NotificationManagerSlot& slot);

}  // namespace velmora::notifications
