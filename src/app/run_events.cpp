/*
 * Turns the window layer's two callbacks into `RunEvent` values and acts on them in
 * `handle_run_event`. A close request is answered through the event itself: the handler sets its
 * `prevented` flag and the callback returns that flag to the window layer. An exit runs the
 * clean-up to its end before the callback returns.
 */
#include "app/run_events.h"

#include "audio/recording/recording_exit.h"
#include "core/log.h"
#include "database/app_state.h"
#include "notifications/notification_manager_slot.h"
#include "notifications/recording_events.h"
#include "summary/summary_engine/sidecar_slot.h"

namespace velmora::app {

namespace {
constexpr const char* kRunEventsTarget = "app_lib";
constexpr const char* kMainWindow = "main";
}  // namespace

bool should_hide_on_close(core::AppHandle& app, const RunEventPlatform& platform) {
  // Without a settings reader, or when it fails, the answer is to hide; only a stored false lets
  // the close go through.
  if (!platform.run_in_background_on_close) return true;
  auto hide = platform.run_in_background_on_close(app);
  return hide ? *hide : true;
}

void cleanup_on_exit(core::AppHandle& app) {
  // A recording that is still running stays unfinalised for the recovery; the audio its
  // saver holds goes into one more checkpoint first, so that nothing up to the exit is lost.
  // What could not be written anywhere, the user hears of now.
  if (auto exit = audio::checkpoint_recording_at_exit(); exit && exit->lost()) {
    auto slot = app.state.get<notifications::NotificationManagerSlot>();
    // An empty slot stands in when none is managed, so the loss is still passed on for display.
    notifications::NotificationManagerSlot none;
    if (auto shown =
            notifications::show_unsaved_audio_notification(app, slot ? *slot : none, audio::exit_loss_text(*exit));
        !shown) {
      VL_WARN(kRunEventsTarget, "Failed to show the notification of audio lost at exit: {}", shown.error());
    }
  }
  // No database is a normal case here, and the helper below is shut down either way.
  if (auto state = app.state.get<database::AppState>()) {
    VL_INFO(kRunEventsTarget, "Starting database cleanup...");
    state->db_manager.cleanup();
    VL_INFO(kRunEventsTarget, "Database cleanup completed successfully");
  } else {
    VL_WARN(kRunEventsTarget, "AppState not available for database cleanup (likely first launch)");
  }
  VL_INFO(kRunEventsTarget, "Cleaning up sidecar...");
  summary_engine::force_shutdown_sidecar();
}

void handle_run_event(core::AppHandle& app, RunEvent& event, const RunEventPlatform& platform) {
  if (std::holds_alternative<ExitEvent>(event)) {
    VL_INFO(kRunEventsTarget, "Application exiting, cleaning up resources...");
    cleanup_on_exit(app);
    VL_INFO(kRunEventsTarget, "Application cleanup complete");
    return;
  }
  // `RunEvent` has two alternatives and the exit has returned above; a third one added to the
  // variant would make this `std::get` throw.
  auto& close = std::get<WindowCloseRequest>(event);
  if (close.label != kMainWindow) return;
  if (!should_hide_on_close(app, platform)) return;
  // Set before the hide is tried, so a missing window layer or a failed hide still leaves the
  // window open.
  close.prevent_close();
  if (!platform.windows || !platform.windows->exists(kMainWindow)) return;
  if (auto hidden = platform.windows->hide(kMainWindow); !hidden) {
    VL_WARN(kRunEventsTarget, "Failed to hide main window on close: {}", hidden.error());
  }
}

void install_run_event_handlers(const std::shared_ptr<core::AppHandle>& app, RunEventPlatform platform) {
  // Copied first, because `platform` is moved from below.
  auto windows = platform.windows;
  if (!windows) return;
  auto shared = std::make_shared<RunEventPlatform>(std::move(platform));
  windows->set_close_handler([app, shared](std::string_view label) {
    RunEvent event = WindowCloseRequest{std::string(label)};
    handle_run_event(*app, event, *shared);
    return std::get<WindowCloseRequest>(event).prevented;
  });
  windows->set_exit_handler([app, shared] {
    RunEvent event = ExitEvent{};
    handle_run_event(*app, event, *shared);
  });
}

}  // namespace velmora::app
