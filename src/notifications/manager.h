// The notification manager: the one object through which every notification passes.
// It keeps the settings in memory, filters each notification (consent, recorded
// permission, do-not-disturb, the preference for its kind) and hands the ones that pass
// to the system notifier; changes go to the settings document first and to memory
// second.
//
// Locks, always taken in this order and never the reverse: the slot's (held by callers,
// `NotificationManagerSlot`), the ready flag's, the in-memory settings'. The changes'
// lock is held by a change across its document step (the store's own lock inside it)
// and its memory step, so the document and memory see changes in the same order; it is
// never taken with the ready flag's lock held. No lock of the manager is held while a
// notification is shown.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/app_handle.h"
#include "notifications/notification.h"
#include "notifications/settings.h"
#include "notifications/system.h"

namespace velmora::notifications {

struct NotificationStats {
  bool consent_given = false;
  bool system_permission_granted = false;
  bool manual_dnd_active = false;
  bool system_dnd_active = false;
  bool recording_notifications_enabled = false;  // show_recording_started
  bool meeting_reminders_enabled = false;         // show_meeting_reminders
};
void to_json(core::Json& json, const NotificationStats& stats);

class NotificationManager {
 public:
  // A manager with the document's settings, saved back, not yet ready. A document that
  // does not parse is set aside and the defaults are saved in its place; one that cannot
  // be read is left alone and memory holds the defaults; when the settings cannot be
  // saved back, memory holds the defaults whatever the document holds. Fails only when
  // the store cannot be made.
  static std::expected<std::shared_ptr<NotificationManager>, std::string> create(core::AppHandle& app);

  NotificationManager(std::shared_ptr<NotificationSystem> system, std::shared_ptr<NotificationSettingsStore> store,
                      NotificationSettings settings);

  // Sets the ready flag once: records the permission in the document (never in memory)
  // when the document does not hold it. Concurrent callers wait for one initialisation.
  std::expected<void, std::string> initialize_notification_system();

  // The filter, then the desktop. A notification held back is a success.
  std::expected<void, std::string> show_notification(Notification notification);
  // The recording-started notification, when its preference is on.
  std::expected<void, std::string> show_recording_started(const std::optional<std::string>& meeting_name);
  // The test notification, straight to the system notifier (no filter).
  std::expected<void, std::string> show_test();

  bool is_dnd_active() const;
  std::expected<void, std::string> set_consent(bool value);
  std::expected<bool, std::string> request_system_notification_permission();
  std::expected<void, std::string> set_manual_dnd(bool value);
  std::expected<void, std::string> update_settings(NotificationSettings settings);

  NotificationSettings get_settings() const;
  NotificationStats get_stats() const;
  bool is_ready() const;

  const NotificationSystem& system() const { return *system_; }
  const NotificationSettingsStore& store() const { return *store_; }

 private:
  std::shared_ptr<NotificationSystem> system_;
  std::shared_ptr<NotificationSettingsStore> store_;
  std::mutex changes_mutex_;
  mutable std::shared_mutex ready_mutex_;
  bool ready_ = false;
  mutable std::shared_mutex settings_mutex_;
  NotificationSettings settings_;
};

// The free forms of the manager's two steps that are not members in name.
std::expected<void, std::string> initialize_notification_system(NotificationManager& manager);
std::expected<bool, std::string> request_system_notification_permission(NotificationManager& manager);

}  // namespace velmora::notifications
