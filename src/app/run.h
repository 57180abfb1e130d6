// Process entry and the back end's start-up, shared by `velmora` and `velmora-testhost`.
#pragma once

#include <functional>
#include <memory>

#include "app/startup_hooks.h"
#include "core/app_handle.h"
#include "core/runtime.h"

namespace velmora::app {

// The process entry: installs the stack-overflow reporter, names the first thread
// "main", ignores SIGPIPE and runs `main_fn`. An exception escaping `main_fn` is the
// fatal path (its message on standard error, exit status 101). Returns 0 when
// `main_fn` returns.
int process_entry(const std::function<void()>& main_fn);

// Creates the back end: the runtime, the managed state objects in their fixed order
// (NotificationManagerSlot, SystemAudioDetectorSlot, BackgroundRecorderState,
// SecureStorageState, ModelManagerState; then the tray and recording-notification
// seams, TrayRefresherHolder and RecordingNotifierHolder, the desktop notifier on the
// session bus, with the notification manager's recording notifier installed in its
// holder; then WindowLayerHolder, empty until the host installs its window layer) and the
// command-invocation key. A duplicate among these is fatal.
struct Backend {
  std::shared_ptr<core::AppHandle> handle;
  std::string invocation_key;
};
Backend build_backend(core::AppPaths paths, std::shared_ptr<core::EventSink> events);

// The set-up step, run once on the main thread before any run event (the desktop runs
// it when its window loop has started; the test host before it serves). In order:
//  1. logging (`log_dir`; without one the program runs without logging), then the
//     record "Application setup complete";
//  2. the tray (`hooks.create_tray`; a failure is logged and the program goes on);
//  3. the notification task (started, not waited for);
//  4. the speech models' folder: the application data folder + "models" (no data folder
//     is fatal: "Failed to get app data dir: {}");
//  5. the meeting-detection, speech-engine and built-in model manager tasks (started);
//  6. the database, opened unless this is a first launch (a failure is fatal: "Failed to
//     initialize database: " and the quoted error text);
//  7. secure storage of secrets; 8. the template folders.
// A fatal step throws (the caller's fatal path, exit status 101); nothing after it
// runs. The blocking steps never wait for work they post elsewhere. The handles of the
// four tasks are returned for tests; the programs drop them.
struct StartupTasks {
  core::Task<void> notifications;
  core::Task<void> meeting_detection;
  core::Task<void> parakeet;
  core::Task<void> model_manager;
};
StartupTasks setup_app(const std::shared_ptr<core::AppHandle>& app,
                       const std::expected<std::filesystem::path, std::string>& log_dir, const StartupHooks& hooks);

// Waits until SIGTERM or SIGINT arrives (the signals are blocked in every thread
// started afterwards). Returns the signal number.
int wait_for_termination_signal();
// Blocks SIGTERM/SIGINT/SIGHUP in the calling thread (call in main before starting
// threads so that `wait_for_termination_signal` receives them).
void block_termination_signals();

}  // namespace velmora::app
