// The notifications of a recording's start and stop. Through the manager when the slot
// holds one (its filter decides); otherwise the start first makes and stores a manager,
// and both fall back to a direct desktop notification that only the settings document's
// preference for the kind decides. Every failure is answered for the caller to log; a
// notification never changes the fate of a recording.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "notifications/notification_manager_slot.h"
#include "notifications/recording_notifier.h"

namespace velmora::notifications {

// `meeting_name` as the caller gave it (absent: the generic body). Fails with
// "Failed to show notification: {cause}", or the settings store's error in the fallback.
std::expected<void, std::string> show_recording_started_notification(core::AppHandle& app,
                                                                     NotificationManagerSlot& slot,
                                                                     const std::optional<std::string>& meeting_name);
// Never makes a manager.
std::expected<void, std::string> show_recording_stopped_notification(core::AppHandle& app,
                                                                     NotificationManagerSlot& slot);

// The notification that audio of a recording was lost at the program's exit (`body`
// says how much): a system error of critical priority (shown during do-not-disturb too)
// through the manager's filter; without a manager, shown directly when the settings
// document's preference for system errors allows it. Never makes a manager.
std::expected<void, std::string> show_unsaved_audio_notification(core::AppHandle& app, NotificationManagerSlot& slot,
                                                                 const std::string& body);

// The recording notifier that runs the operations above with the program's slot (a
// recording not saved is told as `show_unsaved_audio_notification`, its body
// "Recording has stopped, but it could not be saved: {reason}").
// `app` must outlive it (it is held by the program's own managed state).
std::shared_ptr<RecordingNotifier> manager_recording_notifier(core::AppHandle& app);

// Installs `manager_recording_notifier(app)` in the program's `RecordingNotifierHolder`
// (registered before; nothing happens when none is).
void install_recording_notifier(core::AppHandle& app);

}  // namespace velmora::notifications
