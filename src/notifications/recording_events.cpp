/*
 * Turns a recording's start, stop and failed save into desktop notifications. The program's
 * notifier fetches the manager slot from the managed state and passes it to the matching function.
 * Each function uses the slot's manager while holding the slot's lock shared. Without a manager,
 * the start tries to make one and falls back only when that fails, while the other two go to the
 * fallback at once. The fallback loads the settings document itself and checks a single preference
 * before it shows anything.
 */
#include "notifications/recording_events.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "notifications/manager.h"
#include "notifications/manager_setup.h"
#include "notifications/settings.h"
#include "notifications/system.h"

namespace velmora::notifications {
namespace {

constexpr const char* kRecordingEventsTarget = "app_lib::notifications::commands";
constexpr const char* kTitle = "Velmora";

// The debug format quotes and escapes the name, so a meeting called None is logged as Some("None")
// and differs from an absent name, logged as None.
std::string describe_name(const std::optional<std::string>& name) {
  return name ? fmt::format("Some({:?})", *name) : std::string("None");
}

// The direct notification of the fallback, when the document's preference allows it.
std::expected<void, std::string> show_fallback(core::AppHandle& app, bool NotificationPreferences::*preference,
                                               const char* disabled_message, const std::string& body) {
  auto store = NotificationSettingsStore::create(app);
  if (!store) return std::unexpected(store.error());
  auto loaded = (*store)->load();
  // Settings that cannot be loaded do not stop the fallback: the default preferences then decide.
  // Only a store that cannot be made ends it with an error.
  NotificationSettings settings = loaded ? std::move(*loaded) : default_notification_settings();
  // The pointer to member lets each caller name the preference that governs its kind, so one
  // function serves start, stop and system errors. A preference that is off counts as success.
  if (!(settings.notification_preferences.*preference)) {
    VL_INFO(kRecordingEventsTarget, "{}", disabled_message);
    return {};
  }
  VL_INFO(kRecordingEventsTarget, "Showing fallback notification directly: {} - {}", kTitle, body);
  if (auto shown = show_direct_notification(app, kTitle, body); !shown) {
    VL_ERROR(kRecordingEventsTarget, "Failed to show fallback notification: {}", shown.error());
    return std::unexpected("Failed to show notification: " + shown.error());
  }
  VL_INFO(kRecordingEventsTarget, "Successfully showed fallback notification: {}", kTitle);
  return {};
}

class ManagerRecordingNotifier final : public RecordingNotifier {
 public:
  explicit ManagerRecordingNotifier(core::AppHandle& app) : app_(app) {}

  std::expected<void, std::string> recording_started(const std::optional<std::string>& meeting_name) override {
    // The slot is looked up at each call and not in the constructor, so the notifier can be made
    // and installed before the slot is registered.
    auto slot = app_.state.get<NotificationManagerSlot>();
    if (!slot) return std::unexpected(std::string("Notification manager slot not available"));
    return show_recording_started_notification(app_, *slot, meeting_name);
  }
  std::expected<void, std::string> recording_stopped() override {
    auto slot = app_.state.get<NotificationManagerSlot>();
    if (!slot) return std::unexpected(std::string("Notification manager slot not available"));
    return show_recording_stopped_notification(app_, *slot);
  }
  // Told as audio lost at the exit is: a system error, never "stopped and saved".
  std::expected<void, std::string> recording_not_saved(const std::string& reason) override {
    auto slot = app_.state.get<NotificationManagerSlot>();
    if (!slot) return std::unexpected(std::string("Notification manager slot not available"));
    return show_unsaved_audio_notification(app_, *slot, "Recording has stopped, but it could not be saved: " + reason);
  }

 private:
  core::AppHandle& app_;
};

}  // namespace

std::expected<void, std::string> show_recording_started_notification(core::AppHandle& app,
                                                                     NotificationManagerSlot& slot,
                                                                     const std::optional<std::string>& meeting_name) {
  VL_INFO(kRecordingEventsTarget, "Attempting to show recording started notification for meeting: {}", describe_name(meeting_name));
  {
    // Held while the manager shows the notification, so the slot's manager cannot be replaced or
    // released during the call. It must be released before the exclusive lock below, which would
    // otherwise wait for this same thread.
    std::shared_lock lock(slot.mutex);
    if (slot.manager) {
      VL_INFO(kRecordingEventsTarget, "Notification manager found, showing recording started notification");
      return slot.manager->show_recording_started(meeting_name);
    }
  }
  VL_INFO(kRecordingEventsTarget, "Notification manager not initialized, initializing now...");
  // Runs without the slot's lock, so other users of the slot are not blocked while the manager is
  // created and initialised.
  auto manager = init_notification_manager(app);
  if (manager) {
    {
      // The braces release the exclusive lock before the shared one is taken below; a thread that
      // already owns a `std::shared_mutex` must not lock it again.
      std::unique_lock lock(slot.mutex);
      slot.manager = std::move(*manager);
    }
    VL_INFO(kRecordingEventsTarget, "Notification manager initialized, showing notification...");
    std::shared_lock lock(slot.mutex);
    // Uses what the slot holds now, since another thread may have stored its own manager between
    // the two locks.
    if (slot.manager) return slot.manager->show_recording_started(meeting_name);
    VL_ERROR(kRecordingEventsTarget, "Manager still not available after initialization");
    return {};
  }
  VL_ERROR(kRecordingEventsTarget, "Failed to initialize notification manager: {}", manager.error());
  // A name of "Standup" gives "Recording started for meeting: Standup". An empty but present name
  // still takes the first form, as only absence selects the generic text.
  std::string body = meeting_name
                         ? "Recording started for meeting: " + *meeting_name
                         : std::string("Recording has started. Please inform others in the meeting that you are recording.");
  // Reached only when the manager could not be made, so its error is logged above and the caller
  // gets the fallback's outcome instead.
  return show_fallback(app, &NotificationPreferences::show_recording_started,
                       "Recording started notification is disabled in settings, skipping fallback", body);
}

std::expected<void, std::string> show_recording_stopped_notification(core::AppHandle& app,
                                                                     NotificationManagerSlot& slot) {
  {
    std::shared_lock lock(slot.mutex);
    if (slot.manager) {
      // With the preference off the call succeeds before a notification is built. This reads the
      // manager's settings in memory, whereas the fallback below reads the document.
      if (!slot.manager->get_settings().notification_preferences.show_recording_stopped) return {};
      auto n = Notification::make("Recording has been stopped and saved", NotificationType::Kind::RecordingStopped);
      n.priority = NotificationPriority::Normal;
      // Replaces the default time-out from `make` with 3 seconds.
      n.timeout = NotificationTimeout{NotificationTimeout::Kind::Seconds, 3};
      return slot.manager->show_notification(std::move(n));
    }
  }
  VL_INFO(kRecordingEventsTarget, "Notification manager not initialized for stop notification, using fallback...");
  return show_fallback(app, &NotificationPreferences::show_recording_stopped,
                       "Recording stopped notification is disabled in settings, skipping fallback",
                       "Recording has stopped");
}

std::expected<void, std::string> show_unsaved_audio_notification(core::AppHandle& app, NotificationManagerSlot& slot,
                                                                 const std::string& body) {
  {
    std::shared_lock lock(slot.mutex);
    if (slot.manager) {
      auto n = Notification::make(body, NotificationType::Kind::SystemError);
      n.notification_type.error_text = body;
      // `make` sets priority Normal, so it has to be raised here for the notification to pass
      // do-not-disturb.
      n.priority = NotificationPriority::Critical;
      return slot.manager->show_notification(std::move(n));
    }
  }
  // The preference is for system errors, not for the stop of a recording, so turning stop
  // notifications off does not hide lost audio.
  return show_fallback(app, &NotificationPreferences::show_system_errors,
                       "System error notifications are disabled in settings, skipping fallback", body);
}

std::shared_ptr<RecordingNotifier> manager_recording_notifier(core::AppHandle& app) {
  return std::make_shared<ManagerRecordingNotifier>(app);
}

void install_recording_notifier(core::AppHandle& app) {
  // Replaces whichever notifier the holder had, so recording events told before this call went to
  // the earlier one.
  if (auto holder = app.state.get<RecordingNotifierHolder>()) holder->install(manager_recording_notifier(app));
}

}  // namespace velmora::notifications
