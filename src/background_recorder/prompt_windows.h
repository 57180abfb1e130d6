// The three small floating windows of background recording: the recorder widget, the
// recording prompt and the stop prompt. Borderless, transparent, above every other
// window, on every workspace, out of the taskbar, and shown without taking the focus, at
// the bottom centre of their monitor.
//
// Every operation here makes window requests: call them from a blocking task (the
// window layer awaits the window thread), never from the window thread's own work while
// it holds a state lock. Without an installed window layer no window exists: hides
// succeed, shows fail (or warn) with "no window layer".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "platform/windows/window_config.h"
#include "platform/windows/window_layer.h"

namespace velmora::background_recorder {

inline constexpr const char* kRecorderWidgetLabel = "recorder-widget";
inline constexpr const char* kRecordingPromptLabel = "recording-prompt";
inline constexpr const char* kStopRecordingPromptLabel = "stop-recording-prompt";
inline constexpr const char* kLogTarget = "app_lib::background_recorder";

// A window description with the shell's defaults for `label` showing `page` (created on
// request, not at start); the caller sets the rest.
platform::WindowConfig build_prompt_window(std::string label, std::string page);

// Where a window of `width` x `height` logical pixels sits at the bottom centre of
// `monitor`, 28 logical pixels above its lower edge, in physical pixels: the sizes are
// scaled and rounded half away from zero (a value that is not a number counts as 0,
// others are held to the 32-bit range); a monitor smaller than the window puts it at
// the monitor's left or top edge.
platform::PhysicalPosition bottom_center_position(const platform::Monitor& monitor, double width, double height);

// Moves the window to `bottom_center_position` on its own monitor, else the primary
// one; nothing when neither is known. Fails with the layer's error.
std::expected<void, std::string> position_window_bottom_center(platform::WindowLayer& windows,
                                                               std::string_view label, double width, double height);

// Hides (does not close) the window; success when it does not exist.
std::expected<void, std::string> hide_window_by_label(core::AppHandle& app, std::string_view label);

// Shows the recorder widget: an existing one where it is (after putting it on every
// workspace again), a new one at the bottom centre. Fails with the show's or the
// creation's error; other failures are warnings.
std::expected<void, std::string> show_recorder_widget_window(core::AppHandle& app);

// Shows the recording prompt at the bottom centre (an existing one is placed there
// again). Failures are warnings only.
void show_recording_prompt_window(core::AppHandle& app);

// Marks the stop prompt shown with `reason` in the status, sends
// `stop-recording-prompt-updated` {reason, recording_minutes} to every window, then
// shows the window as the recording prompt is shown. In that order: a window created
// here reads its reason from the status.
void show_stop_recording_prompt(core::AppHandle& app, const std::string& reason);

// Per detector cycle (and after a background stop): with a recording, notes when it was
// first seen and whether a meeting was seen during it; without one, forgets both and the
// last reminder, and withdraws a shown stop prompt (status and window).
void update_recording_tracking(core::AppHandle& app, bool recording, bool meeting_found);

}  // namespace velmora::background_recorder
