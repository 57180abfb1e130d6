/*
 * Creates, places, shows and hides the recorder widget and the two prompts through the app's
 * window layer. A constant SmallWindow describes each of them; a show reuses the window with that
 * label if it exists and otherwise creates it from the description. Showing a stop prompt also
 * writes its reason to the shared status, and the tracking update clears it again once no
 * recording runs. State locks are released before a window request is made.
 */
#include "background_recorder/prompt_windows.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "background_recorder/background_recorder_state.h"
#include "core/log.h"
#include "platform/windows/window_layer_holder.h"

namespace velmora::background_recorder {
namespace {

constexpr const char* kNoWindowLayer = "no window layer";
constexpr platform::Rgba kTransparent{0, 0, 0, 0};

// One of the three windows, with the name its warnings use.
struct SmallWindow {
  const char* label;
  const char* page;
  const char* title;
  double width;
  double height;
  const char* name;
};

constexpr SmallWindow kWidget{kRecorderWidgetLabel, "recorder-widget.html", "Velmora Recorder", 252, 64,
                              "recorder widget"};
constexpr SmallWindow kRecordingPrompt{kRecordingPromptLabel, "recording-prompt.html", "Record this meeting?", 340, 84,
                                       "recording prompt"};
constexpr SmallWindow kStopPrompt{kStopRecordingPromptLabel, "stop-recording-prompt.html", "Stop recording?", 340, 84,
                                  "stop recording prompt"};

// The cast at the end is undefined for NaN and for values outside the 32-bit range, so those are
// answered before it: NaN gives 0 and infinities give the nearest limit.
std::int32_t clamp_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t saturate_i32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

platform::WindowConfig small_window_config(const SmallWindow& spec) {
  auto config = build_prompt_window(spec.label, spec.page);
  config.title = spec.title;
  config.size = {spec.width, spec.height};
  config.resizable = false;
  config.decorations = false;
  config.shadow = false;
  config.transparent = true;
  config.background_color = kTransparent;
  config.always_on_top = true;
  config.always_on_bottom = false;
  // Keeps a new window from taking the keyboard focus from the application in use.
  config.focus = false;
  config.visible_on_all_workspaces = true;
  config.skip_taskbar = true;
  return config;
}

// Creates the window, then its transparent colours and its place; warnings only after
// a successful creation.
std::expected<void, std::string> create_small_window(platform::WindowLayer& windows, const SmallWindow& spec) {
  if (auto made = windows.create(small_window_config(spec)); !made) return made;
  // The webview paints its own background over the window's, so both must be transparent. The
  // second call is made only if the first succeeds, and the single warning carries whichever error
  // came first.
  auto colour = windows.set_background_color(spec.label, kTransparent);
  if (colour) colour = windows.set_webview_background_color(spec.label, kTransparent);
  if (!colour) VL_WARN(kLogTarget, "Failed to set {} background color: {}", spec.name, colour.error());
  if (auto placed = position_window_bottom_center(windows, spec.label, spec.width, spec.height); !placed) {
    VL_WARN(kLogTarget, "Failed to position {}: {}", spec.name, placed.error());
  }
  return {};
}

void keep_on_all_workspaces(platform::WindowLayer& windows, const SmallWindow& spec) {
  if (auto all = windows.set_visible_on_all_workspaces(spec.label, true); !all) {
    VL_WARN(kLogTarget, "Failed to set {} visible on all workspaces: {}", spec.name, all.error());
  }
}

// The two prompts: shown again at the bottom centre, or made; every failure a warning.
void show_prompt(core::AppHandle& app, const SmallWindow& spec) {
  auto windows = platform::window_layer_of(app);
  if (!windows) {
    VL_WARN(kLogTarget, "Failed to show {}: {}", spec.name, kNoWindowLayer);
    return;
  }
  if (windows->exists(spec.label)) {
    keep_on_all_workspaces(*windows, spec);
    // Shown before it is moved; if the show fails, placing is skipped and the error is logged, not
    // returned.
    if (auto shown = windows->show(spec.label); !shown) {
      VL_WARN(kLogTarget, "Failed to show {}: {}", spec.name, shown.error());
      return;
    }
    (void)position_window_bottom_center(*windows, spec.label, spec.width, spec.height);
    return;
  }
  if (auto made = create_small_window(*windows, spec); !made) {
    VL_WARN(kLogTarget, "Failed to show {}: {}", spec.name, made.error());
  }
}

}  // namespace

platform::WindowConfig build_prompt_window(std::string label, std::string page) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.page = std::move(page);
  config.create_at_start = false;
  return config;
}

// Works in 64-bit integers so that h + m and the subtractions cannot overflow even with clamped
// sizes. Example: a 340 x 84 prompt on a 1920 x 1080 monitor at scale 1.25 gives w = 425, h = 105
// and m = 35, so dx = 1495 / 2 = 747 and dy = 1080 - 140 = 940.
platform::PhysicalPosition bottom_center_position(const platform::Monitor& monitor, double width, double height) {
  const double s = monitor.scale_factor;
  const std::int64_t w = clamp_to_i32(std::round(width * s));
  const std::int64_t h = clamp_to_i32(std::round(height * s));
  const std::int64_t m = clamp_to_i32(std::round(28 * s));
  std::int64_t dx = (static_cast<std::int64_t>(monitor.width) - w) / 2;  // rounds toward zero
  // A window wider than the monitor would get a negative offset and start left of it; 0 aligns the
  // left edges instead.
  if (dx <= 0) dx = 0;
  std::int64_t dy = static_cast<std::int64_t>(monitor.height) - (h + m);
  if (dy <= 0) dy = 0;
  // The offsets are relative to the monitor; adding its origin gives desktop coordinates. On a
  // second screen with x = 1920, the prompt of the example lands at 2667.
  return {saturate_i32(monitor.x + saturate_i32(dx)), saturate_i32(monitor.y + saturate_i32(dy))};
}

std::expected<void, std::string> position_window_bottom_center(platform::WindowLayer& windows,
                                                               std::string_view label, double width, double height) {
  auto current = windows.current_monitor(label);
  if (!current) return std::unexpected(current.error());
  auto primary = windows.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  const auto& monitor = *current ? *current : *primary;
  if (!monitor) return {};
  return windows.set_position(label, bottom_center_position(*monitor, width, height));
}

std::expected<void, std::string> hide_window_by_label(core::AppHandle& app, std::string_view label) {
  auto windows = platform::window_layer_of(app);
  if (!windows || !windows->exists(label)) return {};
  return windows->hide(label);
}

std::expected<void, std::string> show_recorder_widget_window(core::AppHandle& app) {
  auto windows = platform::window_layer_of(app);
  if (!windows) return std::unexpected(std::string(kNoWindowLayer));
  if (windows->exists(kWidget.label)) {
    keep_on_all_workspaces(*windows, kWidget);
    return windows->show(kWidget.label);
  }
  return create_small_window(*windows, kWidget);
}

void show_recording_prompt_window(core::AppHandle& app) { show_prompt(app, kRecordingPrompt); }

void show_stop_recording_prompt(core::AppHandle& app, const std::string& reason) {
  std::uint64_t minutes = 0;
  auto state = app.state.get<BackgroundRecorderState>();
  if (state) {
    if (auto started = state->recording_started_at.get()) {
      auto elapsed = app.clock->steady_now() - *started;
      if (elapsed.count() > 0) {
        // Whole minutes, cut off: 119 seconds count as 1.
        minutes = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(elapsed).count());
      }
    }
    // The lock ends with this block, before the event is sent and the window is requested: a
    // window request waits for the window thread, which must not be waiting for this lock.
    auto status = state->status.lock();
    status->stop_prompt_visible = true;
    status->stop_prompt_reason = reason;
  }
  core::Json update = core::Json::object();
  update["reason"] = reason;
  update["recording_minutes"] = minutes;
  if (app.events) (void)app.events->emit("stop-recording-prompt-updated", update);
  show_prompt(app, kStopPrompt);
}

void update_recording_tracking(core::AppHandle& app, bool recording, bool meeting_found) {
  auto state = app.state.get<BackgroundRecorderState>();
  if (!state) return;
  if (recording) {
    {
      auto started = state->recording_started_at.lock();
      // Only the first cycle that sees the recording sets the start; later cycles must leave it,
      // since the elapsed minutes are measured from it.
      if (!*started) *started = app.clock->steady_now();
    }
    // Set but not cleared here while recording, so it still tells that a meeting was seen after
    // that meeting has ended.
    if (meeting_found) state->meeting_seen_during_recording.set(true);
    return;
  }
  state->recording_started_at.set(std::nullopt);
  state->meeting_seen_during_recording.set(false);
  state->last_reminder_at.set(std::nullopt);
  bool was_visible = false;
  {
    auto status = state->status.lock();
    // Read and cleared under the same lock, so the hide request goes out only when a prompt was
    // marked shown, not on every cycle without a recording.
    was_visible = status->stop_prompt_visible;
    status->stop_prompt_visible = false;
    status->stop_prompt_reason.reset();
  }
  if (was_visible) (void)hide_window_by_label(app, kStopRecordingPromptLabel);
}

}  // namespace velmora::background_recorder
