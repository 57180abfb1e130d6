// A back end for the notification tests: an application handle rooted at a temporary
// folder, with the empty manager slot, a recording desktop notifier and the process
// logger captured.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "audio/log_capture.h"
#include "core/app_handle.h"
#include "notifications/manager_setup.h"
#include "notifications/notification_manager_slot.h"
#include "platform/desktop/desktop_notifier.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// Gives a test direct hold of the objects the application handle uses: slot and desktop are shared
// with app.state, so a test can look at them after running code that only gets the handle.
struct NotificationRig {
  TempDir root;
  LogCapture logs;
  core::AppHandle app;
  std::shared_ptr<notifications::NotificationManagerSlot> slot =
      std::make_shared<notifications::NotificationManagerSlot>();
  std::shared_ptr<platform::FakeDesktopNotifier> desktop = std::make_shared<platform::FakeDesktopNotifier>();

  // A notifier passed in takes the place of the recording one. In that case desktop is not
  // registered with the app and sees nothing, so tests that inspect it must use the default.
  explicit NotificationRig(std::shared_ptr<platform::DesktopNotifier> notifier = nullptr) {
    app.paths = core::AppPaths::rooted_at(root.path());
    app.state.try_manage(slot);
    // Registered under the DesktopNotifier base type, so the same lookup finds either notifier.
    app.state.try_manage<platform::DesktopNotifier>(notifier ? notifier : desktop);
  }
  // The forced set-up failure is global to the process, so it is cleared here to keep it from
  // reaching the next test.
  ~NotificationRig() { notifications::set_init_notification_manager_failure_for_tests(std::nullopt); }

  std::filesystem::path document() const { return app.paths.user_data_dir / "velmora" / "notifications.json"; }
  void write_document(const std::string& text) const { write_file(document(), text); }
  std::string read_document() const { return read_file(document()); }

  // Adds up the matches over the four notification modules, so a test need not know which of them
  // wrote the line. The level must be given for anything other than INFO.
  std::size_t logged(std::string_view text, std::string_view level = "INFO") const {
    std::size_t total = 0;
    for (const char* module : {"settings", "manager", "system", "commands"}) {
      total += logs.count(level, std::string("app_lib::notifications::") + module, text);
    }
    return total;
  }
};

// The settings document with these preferences and flags changed from the defaults.
inline std::string settings_document(bool consent, bool permission, bool manual_dnd, bool started, bool stopped) {
  // The five flags are all bool, so the compiler will not notice swapped arguments. Their order
  // also differs from the text, where permission is written before consent.
  return std::string("{\"recording_notifications\": true, \"time_based_reminders\": true, \"meeting_reminders\": true,"
                     " \"respect_do_not_disturb\": true, \"notification_sound\": true,") +
         " \"system_permission_granted\": " + (permission ? "true" : "false") +
         ", \"consent_given\": " + (consent ? "true" : "false") + ", \"manual_dnd_mode\": " +
         (manual_dnd ? "true" : "false") + ", \"notification_preferences\": {\"show_recording_started\": " +
         (started ? "true" : "false") + ", \"show_recording_stopped\": " + (stopped ? "true" : "false") +
         ", \"show_recording_paused\": true, \"show_recording_resumed\": true,"
         " \"show_transcription_complete\": true, \"show_meeting_reminders\": true, \"show_system_errors\": true,"
         " \"meeting_reminder_minutes\": [15, 5]}}";
}

}  // namespace velmora::testing
