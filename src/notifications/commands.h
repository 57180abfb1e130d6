// The notification commands of the page: settings, do-not-disturb, consent, permission,
// readiness, statistics, the manual initialisation and the show commands. Each reaches
// the manager through `NotificationManagerSlot` and holds the slot's read lock for its
// whole operation.
#pragma once

#include "commands/table.h"

namespace velmora::notifications {

// set_manual_dnd, get_system_dnd_status, is_dnd_active, show_test_notification,
// show_notification, request_notification_permission, set_notification_settings,
// get_notification_settings, get_notification_stats, test_notification_with_auto_consent,
// initialize_notification_manager_manual, is_notification_system_ready,
// clear_notifications, set_notification_consent.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::notifications
