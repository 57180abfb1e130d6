// Process entry and the back end's start-up, shared by `velmora` and `velmora-testhost`.
#pragma once

#include <functional>
#include <memory>

#include "core/app_handle.h"

namespace velmora::app {

// The process entry: installs the stack-overflow reporter, names the first thread
// "main", ignores SIGPIPE and runs `main_fn`. An exception escaping `main_fn` is the
// fatal path (its message on standard error, exit status 101). Returns 0 when
// `main_fn` returns.
int process_entry(const std::function<void()>& main_fn);

// Creates the back end: the runtime, the managed state objects in their fixed order
// (NotificationManagerSlot, SystemAudioDetectorSlot, BackgroundRecorderState,
// SecureStorageState, ModelManagerState; then the tray and recording-notification
// seams, TrayRefresherHolder and RecordingNotifierHolder, which only log until their
// subsystems install the real ones; then WindowLayerHolder, empty until the host installs
// its window layer) and the command-invocation key. A duplicate among
// these is fatal.
struct Backend {
  std::shared_ptr<core::AppHandle> handle;
  std::string invocation_key;
};
Backend build_backend(core::AppPaths paths, std::shared_ptr<core::EventSink> events);

// The start-up steps that need no window, in their fixed order: logging first, ...,
// the database (opened unless this is a first launch), secure storage, the template
// folders. Each subsystem's start-up step
// joins here as it lands. A step that must end the start throws (the fatal path of
// `process_entry`): a failed database step throws "Failed to initialize database: "
// followed by the quoted error text.
void setup_backend(core::AppHandle& app, const std::expected<std::filesystem::path, std::string>& log_dir);

// Waits until SIGTERM or SIGINT arrives (the signals are blocked in every thread
// started afterwards). Returns the signal number.
int wait_for_termination_signal();
// Blocks SIGTERM/SIGINT/SIGHUP in the calling thread (call in main before starting
// threads so that `wait_for_termination_signal` receives them).
void block_termination_signals();

}  // namespace velmora::app
