// What the program does on the window loop's run events: closing the main window hides
// it while running in the background is on, and the end of the loop cleans up (the
// database checkpointed and closed, the built-in model helper stopped).
//
// Every function here runs on the window (main) thread and blocks it while it reads the
// settings or cleans up; call them only from a thread that does not itself run runtime
// tasks.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/app_handle.h"
#include "platform/windows/window_layer.h"

namespace velmora::app {

// The window loop is about to end (last window closed, Quit, SIGTERM/SIGINT).
struct ExitEvent {};

// The user asked to close the window `label`; `prevent_close` keeps it open.
struct WindowCloseRequest {
  std::string label;
  bool prevented = false;
  void prevent_close() { prevented = true; }
};

using RunEvent = std::variant<ExitEvent, WindowCloseRequest>;

struct RunEventPlatform {
  std::shared_ptr<platform::WindowLayer> windows;
  // `run_in_background_on_close` of the background-recording settings; an error only
  // when their store cannot be opened. Empty: the default settings (true).
  std::function<std::expected<bool, std::string>(core::AppHandle&)> run_in_background_on_close;
};

// Exit: logs "Application exiting, cleaning up resources...", runs `cleanup_on_exit`
// to its end, logs "Application cleanup complete". A close request of exactly "main":
// when `should_hide_on_close`, prevents the close and hides the window (a failed hide
// is logged: "Failed to hide main window on close: {}"). Everything else is left alone.
void handle_run_event(core::AppHandle& app, RunEvent& event, const RunEventPlatform& platform);

// The stored `run_in_background_on_close`; true when the settings cannot be read (the
// error is dropped silently).
bool should_hide_on_close(core::AppHandle& app, const RunEventPlatform& platform);

// The exit clean-up, in order: a recording still running writes the audio its saver
// holds as one more checkpoint (waiting at most `audio::kExitCheckpointLimit`; the
// recording is neither stopped nor finalised), and when some of it could not be written
// anywhere a desktop notification says how much (`show_unsaved_audio_notification`), the
// database (checkpoint, then the pool
// closed; when no database is open: the warning "AppState not available for database
// cleanup (likely first launch)"), then the built-in model helper ("Cleaning up
// sidecar...", then the helper stopped when one runs). Never fails; waits as long as
// these take.
void cleanup_on_exit(core::AppHandle& app);

// Hands the window layer's close requests and its exit to `handle_run_event`.
void install_run_event_handlers(const std::shared_ptr<core::AppHandle>& app, RunEventPlatform platform);

}  // namespace velmora::app
