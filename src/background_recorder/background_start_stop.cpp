/*
 * Starts and stops recordings through recording control and brings the notification, widget,
 * prompts and tray into line afterwards. A start does its follow-up work only once recording
 * control has succeeded. A stop first claims the `finalizing` flag, then shuts the recording down,
 * tells the main window, and finally sets cool-downs and clears the stop-prompt status. Locks on
 * the shared state are held briefly and released before calls into windows, events or recording
 * control.
 */
#include "background_recorder/background_start_stop.h"

#include <vector>

#include <fmt/format.h>

#include "audio/recording/recording_stop.h"
#include "background_recorder/background_recorder_state.h"
#include "background_recorder/prompt_windows.h"
#include "background_recorder/recording_control.h"
#include "background_recorder/settings.h"
#include "core/log.h"
#include "core/time_format.h"
#include "notifications/recording_notifier.h"
#include "platform/tray/tray_refresher.h"
#include "platform/windows/window_layer_holder.h"

namespace velmora::background_recorder {
namespace {

// Clears `finalizing` however the stop ends.
class FinalizingGuard {
 public:
  explicit FinalizingGuard(std::shared_ptr<BackgroundRecorderState> state) : state_(std::move(state)) {}
  ~FinalizingGuard() {
    // Without managed state there is no flag to clear, so a null pointer is accepted here.
    if (state_) state_->finalizing.set(false);
  }
  FinalizingGuard(const FinalizingGuard&) = delete;
  FinalizingGuard& operator=(const FinalizingGuard&) = delete;

 private:
  std::shared_ptr<BackgroundRecorderState> state_;
};

// `warning` is a format string with one `{}` for the error. It arrives as a parameter, so fmt
// cannot check it at compile time and needs `fmt::runtime`. A failure to show the widget is only
// logged and never reaches the caller.
void show_widget_if_wanted(core::AppHandle& app, const char* warning) {
  auto settings = load_background_recording_settings_or_default(app);
  if (!settings.recording_widget_enabled) return;
  if (auto shown = show_recorder_widget_window(app); !shown) VL_WARN(kLogTarget, fmt::runtime(warning), shown.error());
}

}  // namespace

std::expected<void, std::string> start_recording_with_defaults(core::AppHandle& app,
                                                               std::optional<std::string> meeting_name) {
  auto control = recording_control_of(app);
  if (control->is_recording()) {
    show_widget_if_wanted(app, "Failed to show recorder widget for active recording: {}");
    platform::update_tray_menu(app);
    return {};
  }
  // Only an absent name gets the timestamp; an empty string is present and goes through as it is.
  std::string name = meeting_name ? *meeting_name : "Meeting " + core::format_local(app.clock->now(), "%Y-%m-%d_%H-%M-%S");
  if (auto started = control->start(app, name); !started) return started;
  // Receives the caller's optional name, not the generated one, so the notification can tell that
  // no name was given.
  if (auto shown = notifications::show_recording_started_notification(app, meeting_name); !shown) {
    VL_WARN(kLogTarget, "Failed to show recording started notification: {}", shown.error());
  }
  show_widget_if_wanted(app, "Failed to show recorder widget: {}");
  platform::update_tray_menu(app);
  return {};
}

std::expected<void, std::string> finalize_background_recording(core::AppHandle& app) {
  auto state = app.state.get<BackgroundRecorderState>();
  if (state) {
    // Test and set happen under one lock, so of two simultaneous stops exactly one goes on. The
    // other answers success without touching the recording.
    auto finalizing = state->finalizing.lock();
    if (*finalizing) {
      VL_WARN(kLogTarget, "Ignoring background stop request because finalization is already in progress");
      return {};
    }
    *finalizing = true;
  }
  // Built only after the flag has been claimed. Built earlier, it would let a refused second call
  // clear the flag of the stop still running. From here on, each return path resets the flag.
  FinalizingGuard guard(state);

  auto control = recording_control_of(app);
  if (!control->is_recording_once_started()) {
    VL_WARN(kLogTarget, "Ignoring background stop request because no recording is active");
    platform::update_tray_menu(app);
    return {};
  }
  if (app.paths.data_dir.empty()) {
    return std::unexpected(std::string("Failed to get app data directory: the data folder is unknown"));
  }
  auto save_path =
      app.paths.data_dir / ("recording-" + core::format_local(app.clock->now(), "%Y-%m-%dT%H-%M-%S") + ".wav");
  // The stop itself forgets the recording's detected meeting, as every stop does (see
  // recording_end.h); its key is noted now for the cool-down that follows.
  std::optional<std::string> detected_key;
  // A copy, taken before `shutdown` because the stored key is gone once that returns.
  if (state) detected_key = state->detected_recording_key.get();
  auto stopped = control->shutdown(app, save_path.string());
  if (!stopped) return std::unexpected(std::move(stopped.error()));

  if (auto shown = audio::show_stop_notification(app, *stopped); !shown) {
    VL_WARN(kLogTarget, "Failed to show recording stopped notification: {}", shown.error());
  }
  auto windows = platform::window_layer_of(app);
  if (windows && windows->exists("main")) {
    if (!app.events) return std::unexpected(std::string("no event transport"));
    if (auto sent = app.events->emit_to("main", "recording-stop-complete", true); !sent) return sent;
  } else {
    VL_WARN(kLogTarget, "Main window was unavailable for recording-stop-complete event");
  }

  auto settings = load_background_recording_settings_or_default(app);
  auto deadline = saturating_deadline(app.clock->steady_now(), settings.prompt_cooldown_seconds);
  if (state) {
    // Up to two keys are quieted: that of the meeting the recording was started for and that of
    // the latest detection, which may have changed since. When both are the same, the second entry
    // just writes the same deadline again.
    std::vector<std::string> keys;
    if (detected_key) keys.push_back(std::move(*detected_key));
    {
      // Closed in its own block so that the status lock is released before the cool-down lock is
      // taken; the two are never held together.
      auto status = state->status.lock();
      if (status->last_detection) keys.push_back(status->last_detection->prompt_key);
    }
    {
      auto cooldowns = state->prompt_cooldowns.lock();
      for (auto& key : keys) set_prompt_cooldown(*cooldowns, std::move(key), deadline);
    }
    // Released at the end of the enclosing `if`, before the tracking, window and tray calls below.
    auto status = state->status.lock();
    status->auto_stop_pending = false;
    status->auto_stop_deadline.reset();
    status->stop_prompt_visible = false;
    status->stop_prompt_reason.reset();
  }
  update_recording_tracking(app, false, false);
  (void)hide_window_by_label(app, kStopRecordingPromptLabel);
  platform::update_tray_menu(app);
  return {};
}

}  // namespace velmora::background_recorder
