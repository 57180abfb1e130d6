#include "app/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "app/secrets/secure_storage.h"
#include "app/startup_tasks.h"
#include "app/template_setup.h"
#include "audio/devices/system_audio_detector_slot.h"
#include "audio/import/unfinished_imports.h"
#include "audio/recovery/checkpoint_commands.h"
#include "audio/recovery/interrupted_writes.h"
#include "audio/retranscription/interrupted_retranscriptions.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/leftover_sweep.h"
#include "background_recorder/background_recorder_state.h"
#include "background_recorder/recording_end.h"
#include "core/free_memory.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/random.h"
#include "core/recordings_folder.h"
#include "core/secure_storage_state.h"
#include "core/thread.h"
#include "database/setup.h"
#include "notifications/notification_manager_slot.h"
#include "notifications/recording_events.h"
#include "notifications/recording_notifier.h"
#include "notifications/settings.h"
#include "parakeet_engine/catalogue/engine.h"
#include "platform/desktop/desktop_notifier.h"
#include "platform/tray/tray_refresher.h"
#include "platform/windows/window_layer_holder.h"
#include "summary/summary_engine/model_manager_setup.h"
#include "summary/summary_engine/model_manager_state.h"

namespace velmora::app {

namespace {
// A program started from the desktop may have no standard streams at all. Their
// numbers are then held by /dev/null, so that the first file the program opens never
// becomes "standard output" and receives log lines.
void hold_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// What a crash left of the writes of the program's files in place (settings, caches,
// templates) in `folder` and the folders in it, `depth` levels down, but for `swept`;
// no link is entered.
void sweep_temporary_files_under(const std::filesystem::path& folder, int depth, const std::filesystem::path& swept) {
  (void)audio::sweep_file_temporaries(folder);
  if (depth == 0) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path() != swept && it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) {
      sweep_temporary_files_under(it->path(), depth - 1, swept);
    }
  }
}
}  // namespace

int process_entry(const std::function<void()>& main_fn) {
  hold_missing_standard_streams();
  core::install_stack_overflow_reporter();
  core::prepare_current_thread("main");
  signal(SIGPIPE, SIG_IGN);
  // Freeing a recording's or an import's large buffers would otherwise raise the
  // allocator's limits, and each later recording would leave megabytes of free memory
  // resident in the arenas of its threads.
  core::keep_allocator_limits();
  try {
    main_fn();
  } catch (const std::exception& e) {
    core::fatal_error(std::string("thread 'main' panicked: ") + e.what());
  } catch (...) {
    core::fatal_error("thread 'main' panicked: unknown exception");
  }
  return 0;
}

namespace {
template <class T>
void manage_or_die(core::StateRegistry& state) {
  if (!state.try_manage(std::make_shared<T>())) {
    core::fatal_error(std::string("state for type '") + typeid(T).name() + "' is already being managed");
  }
}
}  // namespace

Backend build_backend(core::AppPaths paths, std::shared_ptr<core::EventSink> events) {
  log::set_max_level(log::Level::Info);
  Backend backend;
  backend.invocation_key = core::make_invocation_key();
  backend.handle = std::make_shared<core::AppHandle>();
  backend.handle->paths = std::move(paths);
  backend.handle->events = std::move(events);
  auto& state = backend.handle->state;
  manage_or_die<notifications::NotificationManagerSlot>(state);
  manage_or_die<audio::SystemAudioDetectorSlot>(state);
  manage_or_die<background_recorder::BackgroundRecorderState>(state);
  // Every stop of a recording, from wherever, ends what background recording keeps for it.
  background_recorder::follow_recording_stops(*backend.handle);
  manage_or_die<core::SecureStorageState>(state);
  manage_or_die<summary_engine::ModelManagerState>(state);
  // The seams that the tray menu and the desktop notifications fill in later; until
  // then they only log.
  manage_or_die<platform::TrayRefresherHolder>(state);
  manage_or_die<notifications::RecordingNotifierHolder>(state);
  // Desktop notifications on the session bus; the recording notifications go through the
  // notification manager from now on.
  if (!state.try_manage<platform::DesktopNotifier>(platform::dbus_desktop_notifier())) {
    core::fatal_error("state for type 'DesktopNotifier' is already being managed");
  }
  notifications::install_recording_notifier(*backend.handle);
  // The hosts install their window layer here (the small windows of background recording).
  manage_or_die<platform::WindowLayerHolder>(state);
  return backend;
}

StartupTasks setup_app(const std::shared_ptr<core::AppHandle>& app,
                       const std::expected<std::filesystem::path, std::string>& log_dir, const StartupHooks& hooks) {
  StartupTasks tasks;
  // Before anything is written there: the database, the settings and the logs are the
  // user's alone. A failure shows in the steps that write there (logging says so next).
  (void)core::create_data_folders(app->paths);
  log::init_logging(log_dir);
  // Written right after logging is set up, before the steps that follow.
  VL_INFO("app_lib", "Application setup complete");

  if (hooks.create_tray) {
    if (auto tray = hooks.create_tray(*app); !tray) VL_ERROR("app_lib", "Failed to create system tray: {}", tray.error());
  }

  VL_INFO("app_lib", "Initializing notification system...");
  tasks.notifications = init_notifications_on_startup(app, hooks);

  // The speech models' folder; the speech engine's task, started after it, finds it.
  auto data_dir = core::app_data_folder(app->paths);
  if (!data_dir) throw std::runtime_error("Failed to get app data dir: " + data_dir.error());
  parakeet_engine::set_up_configured_models_dir(*data_dir);

  tasks.meeting_detection = start_meeting_detection_on_startup(app, hooks);
  tasks.parakeet = parakeet_engine::init_parakeet_on_startup(*app->runtime);
  tasks.model_manager = summary_engine::init_model_manager_on_startup(app);

  // The database: opened now unless this is a first launch. Nothing after it runs when
  // it fails.
  if (auto db = database::run_setup_database_blocking(*app); !db) {
    throw std::runtime_error(fmt::format("Failed to initialize database: {:?}", db.error()));
  }
  // Secure storage of secrets, after the database step: its migrations of stored
  // secrets run only when the database is open.
  secrets::init_secure_storage(*app);
  set_up_template_folders(app->paths);
  // What a crash or a kill left of the program's changes of a meeting, before anything
  // writes again: each is finished or put back so that the folders agree with the
  // database (opened first: it tells which of them were stored), then what is left of
  // the program's own writes is removed.
  const auto recordings = core::default_recordings_folder(app->paths);
  const auto kept_checkpoints = audio::fallback_checkpoints_root(*data_dir);
  audio::settle_interrupted_retranscriptions(*app);
  audio::sweep_unfinished_imports(*app);
  audio::finish_interrupted_writes(recordings, kept_checkpoints, audio::stored_meeting_check(*app));
  audio::sweep_stale_temporaries(recordings, kept_checkpoints);
  // The data folder's own files (models/summary is two levels down; the kept checkpoints
  // were swept above) and the notification settings'.
  sweep_temporary_files_under(*data_dir, 2, kept_checkpoints);
  if (auto folder = notifications::notification_settings_folder(app->paths); !folder.empty()) {
    sweep_temporary_files_under(folder, 0, {});
  }
  return tasks;
}

void block_termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace velmora::app
