/*
 * Connects the tray and the window-close rule to the background recorder. The tray actions capture
 * nothing and receive the app handle when they run, and the close setting is loaded anew at each
 * query.
 */
#include "app/background_wiring.h"

#include "background_recorder/background_start_stop.h"
#include "background_recorder/settings.h"

namespace velmora::app {

TrayRecordingActions background_tray_actions() {
  return {
      .finalize_background_recording =
          [](core::AppHandle& app) { return background_recorder::finalize_background_recording(app); },
      .start_recording_with_defaults =
          [](core::AppHandle& app, std::optional<std::string> meeting_name) {
            return background_recorder::start_recording_with_defaults(app, std::move(meeting_name));
          },
  };
}

std::expected<bool, std::string> run_in_background_on_close(core::AppHandle& app) {
  auto settings = background_recorder::load_background_recording_settings(app);
  // A failed load is passed on, not read as false, so the caller decides what closing does then.
  if (!settings) return std::unexpected(settings.error());
  return settings->run_in_background_on_close;
}

}  // namespace velmora::app
