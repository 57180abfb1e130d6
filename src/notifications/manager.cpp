/*
 * Decides whether a notification is shown and keeps the settings behind that decision in step with
 * their store. `show_notification` first makes sure the set-up has run, then applies consent,
 * permission, do-not-disturb and preference, and only then calls the system. `ready_mutex_` covers
 * the set-up, `settings_mutex_` the copy in memory, and `changes_mutex_` puts the setters in one
 * order. A setter writes the store before the copy, so a failed write leaves the copy as it was.
 */
#include "notifications/manager.h"

#include <mutex>

#include "core/log.h"

namespace velmora::notifications {
namespace {

constexpr const char* kManagerTarget = "app_lib::notifications::manager";
constexpr std::uint64_t kMaxReminderMinutes = 1440;

// The preference a notification of this kind needs; Test needs none.
std::optional<bool> preference_for(const NotificationType& type, const NotificationPreferences& p) {
  // No value means that no preference applies, which the caller must keep apart from false: `Test`
  // is let through, a disabled kind is not.
  switch (type.kind) {
    case NotificationType::Kind::RecordingStarted: return p.show_recording_started;
    case NotificationType::Kind::RecordingStopped: return p.show_recording_stopped;
    case NotificationType::Kind::RecordingPaused: return p.show_recording_paused;
    case NotificationType::Kind::RecordingResumed: return p.show_recording_resumed;
    case NotificationType::Kind::TranscriptionComplete: return p.show_transcription_complete;
    case NotificationType::Kind::MeetingReminder: return p.show_meeting_reminders;
    case NotificationType::Kind::SystemError: return p.show_system_errors;
    case NotificationType::Kind::Test: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void to_json(core::Json& json, const NotificationStats& s) {
  json = core::Json::object();
  json["consent_given"] = s.consent_given;
  json["system_permission_granted"] = s.system_permission_granted;
  json["manual_dnd_active"] = s.manual_dnd_active;
  json["system_dnd_active"] = s.system_dnd_active;
  json["recording_notifications_enabled"] = s.recording_notifications_enabled;
  json["meeting_reminders_enabled"] = s.meeting_reminders_enabled;
}

std::expected<std::shared_ptr<NotificationManager>, std::string> NotificationManager::create(core::AppHandle& app) {
  auto system = std::make_shared<NotificationSystem>(app);
  auto store = NotificationSettingsStore::create(app);
  if (!store) return std::unexpected(store.error());
  // A failed load leaves the defaults in use and writes nothing. Loaded settings are saved back at
  // once, and if that save fails the defaults are used as well. Of these store steps, only a
  // failure to create the store makes `create` fail.
  auto loaded = (*store)->load_for_rewrite();
  NotificationSettings settings = default_notification_settings();
  if (loaded) {
    settings = std::move(*loaded);
    if (!(*store)->save(settings)) settings = default_notification_settings();
  }
  auto manager = std::make_shared<NotificationManager>(std::move(system), std::move(*store), std::move(settings));
  VL_INFO(kManagerTarget, "NotificationManager created successfully");
  return manager;
}

NotificationManager::NotificationManager(std::shared_ptr<NotificationSystem> system,
                                         std::shared_ptr<NotificationSettingsStore> store,
                                         NotificationSettings settings)
    : system_(std::move(system)), store_(std::move(store)), settings_(std::move(settings)) {}

std::expected<void, std::string> NotificationManager::initialize_notification_system() {
  // Held exclusively through the whole set-up, so parallel first calls wait here and then leave at
  // the `ready_` check instead of asking for permission again. An error return leaves `ready_`
  // false, and the next call retries.
  std::unique_lock ready(ready_mutex_);
  if (ready_) return {};
  VL_INFO(kManagerTarget, "Initializing notification system...");
  auto first = store_->load();
  if (!first || !first->consent_given) {
    VL_INFO(kManagerTarget, "First launch detected, notification consent will be requested by UI");
  }
  auto second = store_->load();
  // Settings that cannot be loaded count as permission not yet given. The answer is recorded
  // whether it is yes or no, and only a failure to record it stops the set-up.
  if (!second || !second->system_permission_granted) {
    bool granted = system_->request_permission();
    if (auto recorded = store_->set_system_permission_granted(granted); !recorded) {
      return std::unexpected(recorded.error());
    }
    VL_INFO(kManagerTarget, "System notification permission granted");
  }
  ready_ = true;
  VL_INFO(kManagerTarget, "Notification system initialized successfully");
  return {};
}

std::expected<void, std::string> NotificationManager::show_notification(Notification notification) {
  bool ready = false;
  {
    // The read lock must end before the set-up, which takes the same mutex exclusively. If another
    // thread finishes the set-up in between, the call below returns at once.
    std::shared_lock lock(ready_mutex_);
    ready = ready_;
  }
  if (!ready) {
    if (auto initialised = initialize_notification_system(); !initialised) return initialised;
  }
  bool pass = false;
  {
    std::shared_lock lock(settings_mutex_);
    const auto& s = settings_;
    pass = s.consent_given && s.system_permission_granted;
    if (pass) {
      // The system is asked only when the manual mode is off and its state is to be respected.
      // With the manual mode on, a High notification is dropped, while a Critical one goes on to
      // the preference check.
      bool dnd = s.manual_dnd_mode || (s.respect_do_not_disturb && system_->is_system_dnd_active());
      if (dnd && notification.priority != NotificationPriority::Critical) pass = false;
    }
    if (pass) {
      auto preference = preference_for(notification.notification_type, s.notification_preferences);
      if (preference && !*preference) pass = false;
    }
  }
  if (!pass) {
    VL_INFO(kManagerTarget, "Skipping notification due to settings: {}", notification.title);
    // A skipped notification is a success for the caller, not an error.
    return {};
  }
  VL_INFO(kManagerTarget, "Showing notification: {} - {}", notification.title, notification.body);
  return show_system_notification(*system_, notification);
}

std::expected<void, std::string> NotificationManager::show_recording_started(
    const std::optional<std::string>& meeting_name) {
  // Tested early so that a disabled kind neither builds its text nor sets off the set-up.
  // `show_notification` reads the preference again under its own lock, so a change in between
  // still counts.
  bool enabled = false;
  {
    std::shared_lock lock(settings_mutex_);
    enabled = settings_.notification_preferences.show_recording_started;
  }
  VL_INFO(kManagerTarget, "🔔 Checking notification settings - show_recording_started: {}", enabled);
  if (!enabled) {
    VL_INFO(kManagerTarget, "🚫 Recording started notification is disabled, skipping");
    return {};
  }
  VL_INFO(kManagerTarget, "✅ Recording started notification is enabled, showing notification");
  Notification n;
  n.title = "Velmora";
  n.body = meeting_name ? "Recording started for meeting: " + *meeting_name
                        : std::string("Recording has started. Please inform others in the meeting that you are recording.");
  n.notification_type.kind = NotificationType::Kind::RecordingStarted;
  // High is not Critical, so do-not-disturb still silences this one.
  n.priority = NotificationPriority::High;
  n.timeout = NotificationTimeout{NotificationTimeout::Kind::Seconds, 5};
  n.sound = true;
  return show_notification(std::move(n));
}

std::expected<void, std::string> NotificationManager::show_test() {
  auto n = Notification::make("This is a test notification to verify the system is working correctly",
                              NotificationType::Kind::Test);
  n.priority = NotificationPriority::Normal;
  n.timeout = NotificationTimeout{NotificationTimeout::Kind::Seconds, 5};
  // Goes straight to the system, past the set-up, consent, permission, do-not-disturb and
  // preferences that `show_notification` applies.
  return show_system_notification(*system_, n);
}

bool NotificationManager::is_dnd_active() const {
  std::shared_lock lock(settings_mutex_);
  if (settings_.manual_dnd_mode) return true;
  return settings_.respect_do_not_disturb && system_->is_system_dnd_active();
}

std::expected<void, std::string> NotificationManager::set_consent(bool value) {
  // Held across both the store write and the copy, so two setters cannot end in one order in the
  // store and the other in memory. `settings_mutex_` is taken only after the write, which spares
  // readers the wait.
  std::lock_guard change(changes_mutex_);
  if (auto stored = store_->set_consent_given(value); !stored) return stored;
  std::unique_lock lock(settings_mutex_);
  settings_.consent_given = value;
  VL_INFO(kManagerTarget, "User consent set to: {}", value);
  return {};
}

std::expected<bool, std::string> NotificationManager::request_system_notification_permission() {
  std::lock_guard change(changes_mutex_);
  // Other setters wait until this request is answered. A refusal is stored too and comes back as
  // false, not as an error.
  bool granted = system_->request_permission();
  if (auto stored = store_->set_system_permission_granted(granted); !stored) return std::unexpected(stored.error());
  std::unique_lock lock(settings_mutex_);
  settings_.system_permission_granted = granted;
  return granted;
}

std::expected<void, std::string> NotificationManager::set_manual_dnd(bool value) {
  std::lock_guard change(changes_mutex_);
  if (auto stored = store_->set_manual_dnd_mode(value); !stored) return stored;
  std::unique_lock lock(settings_mutex_);
  settings_.manual_dnd_mode = value;
  VL_INFO(kManagerTarget, "Manual DND mode set to: {}", value);
  return {};
}

std::expected<void, std::string> NotificationManager::update_settings(NotificationSettings settings) {
  VL_INFO(kManagerTarget, "📝 Updating notification settings:");
  VL_INFO(kManagerTarget, "   show_recording_started: {}", settings.notification_preferences.show_recording_started);
  VL_INFO(kManagerTarget, "   show_recording_stopped: {}", settings.notification_preferences.show_recording_stopped);
  for (auto minutes : settings.notification_preferences.meeting_reminder_minutes) {
    // 1440 passes and 1441 fails. One such entry rejects the whole update before store or memory
    // is touched.
    if (minutes > kMaxReminderMinutes) {
      return std::unexpected(std::string("Meeting reminder cannot be more than 24 hours (1440 minutes)"));
    }
  }
  std::lock_guard change(changes_mutex_);
  if (auto saved = store_->save(settings); !saved) return saved;
  VL_INFO(kManagerTarget, "💾 Settings saved to disk");
  std::unique_lock lock(settings_mutex_);
  settings_ = std::move(settings);
  VL_INFO(kManagerTarget, "✅ Notification settings updated successfully");
  return {};
}

NotificationSettings NotificationManager::get_settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

NotificationStats NotificationManager::get_stats() const {
  NotificationStats stats;
  {
    std::shared_lock lock(settings_mutex_);
    stats.consent_given = settings_.consent_given;
    stats.system_permission_granted = settings_.system_permission_granted;
    stats.manual_dnd_active = settings_.manual_dnd_mode;
    stats.recording_notifications_enabled = settings_.notification_preferences.show_recording_started;
    stats.meeting_reminders_enabled = settings_.notification_preferences.show_meeting_reminders;
  }
  // Asked after the lock is released, so a slow answer does not hold up a setter; the flag may
  // therefore be slightly newer than the other figures.
  stats.system_dnd_active = system_->is_system_dnd_active();
  return stats;
}

bool NotificationManager::is_ready() const {
  std::shared_lock lock(ready_mutex_);
  return ready_;
}

std::expected<void, std::string> initialize_notification_system(NotificationManager& manager) {
  return manager.initialize_notification_system();
}

std::expected<bool, std::string> request_system_notification_permission(NotificationManager& manager) {
  return manager.request_system_notification_permission();
}

}  // namespace velmora::notifications
