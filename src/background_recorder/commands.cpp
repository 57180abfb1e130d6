/*
 * Binds the command names of meeting detection and background recording to the functions that do
 * the work. The handlers are thin: they pass on the app handle, and an argument where there is
 * one, and return the callee's result. Only the status query reads the shared state itself.
 */
#include "background_recorder/commands.h"

#include <memory>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/background_start_stop.h"
#include "background_recorder/detection_control.h"
#include "background_recorder/prompt_windows.h"
#include "background_recorder/settings_commands.h"

namespace velmora::background_recorder {

// Fixed values: nothing is probed. The null matches `accessibility_trusted` in the detection
// status, where an unknown value is also written as null.
core::Json meeting_detection_permissions() {
  core::Json answer = core::Json::object();
  answer["platform"] = "linux";
  answer["accessibility_trusted"] = nullptr;
  answer["accessibility_required_for_google_meet"] = false;
  return answer;
}

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  table.task(
      "get_meeting_detection_status",
      [](core::AppHandle& app) -> std::expected<core::Json, std::string> {
        // The state is made with the back end, before any command can run.
        auto state = app.state.get<BackgroundRecorderState>();
        if (!state) return std::unexpected(commands::state_not_managed_text("state", "get_meeting_detection_status"));
        // The status is copied first and turned into JSON from the copy, so the lock is not held
        // during serialisation and the answer is one consistent snapshot.
        MeetingDetectionStatus copy = state->status.get();
        return core::Json(copy);
      },
      app_handle());
  table.task("get_meeting_detection_permissions_status", [] { return meeting_detection_permissions(); });
  table.task(
      "show_recorder_widget", [](core::AppHandle& app) { return show_recorder_widget_window(app); }, app_handle());
  table.task(
      "hide_recorder_widget", [](core::AppHandle& app) { return hide_window_by_label(app, kRecorderWidgetLabel); },
      app_handle());
  // No name is passed, so a new recording gets the generated "Meeting ..." name.
  table.task(
      "start_recording_default",
      [](core::AppHandle& app) { return start_recording_with_defaults(app, std::nullopt); }, app_handle());
  table.task(
      "stop_recording_and_finalize", [](core::AppHandle& app) { return finalize_background_recording(app); },
      app_handle());

  table.task(
      "start_meeting_detection", [](core::AppHandle& app) { return start_meeting_detector(app); }, app_handle());
  // Has no result to return, because stopping the detector reports no errors.
  table.task(
      "stop_meeting_detection", [](core::AppHandle& app) { stop_meeting_detector(app); }, app_handle());
  table.task(
      "accept_recording_prompt", [](core::AppHandle& app) { return accept_recording_prompt(app); }, app_handle());
  // `promptKey` may be left out; the key is then derived from the last detected apps.
  table.task(
      "dismiss_recording_prompt",
      [](std::optional<std::string> key, core::AppHandle& app) { return dismiss_recording_prompt(app, std::move(key)); },
      optional_arg<std::string>("promptKey"), app_handle());
  table.task(
      "confirm_stop_recording_prompt", [](core::AppHandle& app) { return confirm_stop_recording_prompt(app); },
      app_handle());
  table.task(
      "dismiss_stop_recording_prompt", [](core::AppHandle& app) { return dismiss_stop_recording_prompt(app); },
      app_handle());
  register_settings_commands(table);
}

}  // namespace velmora::background_recorder
