/*
 * Turns menu clicks into window or recording operations and keeps the tray's menu and title in
 * step with the recording. A click on a recording item puts up a progress menu and leaves the work
 * to the blocking pool; if the work fails, its task runs a refresh that derives the menu again.
 * The object caches no recording state: a refresh reads it from the audio globals. Tasks hold a
 * shared_ptr to the tray, so a shared_ptr must own it before a refresh is requested or a menu
 * event handled.
 */
#include "app/tray/tray.h"

#include <thread>

#include "app/onboarding/onboarding_store.h"
#include "app/tray/main_window.h"
#include "audio/recording/capture_status.h"
#include "audio/recording_flag.h"
#include "audio/recording/recording_manager.h"
#include "audio/recording/recording_pause.h"
#include "core/log.h"
#include "parakeet_engine/catalogue/discovery.h"

namespace velmora::app {

namespace {
constexpr const char* kTrayTarget = "app_lib::tray";

// Log form of a result: success gives "Ok(())", and the error "no icon" gives "Err(no icon)".
std::string outcome_text(const std::expected<void, std::string>& outcome) {
  return outcome ? "Ok(())" : "Err(" + outcome.error() + ")";
}
}  // namespace

Tray::Tray(core::AppHandle& app, TrayPlatform platform) : app_(app), platform_(std::move(platform)) {}

template <class Task>
void Tray::spawn(Task task) {
  // Dropping the handle does not cancel: nobody waits for these.
  (void)app_.runtime->spawn_blocking(std::move(task));
}

void Tray::request_refresh() {
  // The captured shared_ptr keeps the tray alive through the sleep and the refresh, even if its
  // other owners let go meanwhile.
  spawn([self = shared_from_this()] {
    std::this_thread::sleep_for(self->platform_.refresh_delay);
    self->update_tray_menu_async();
  });
}

TrayRecordingState Tray::get_current_recording_state() {
  bool recording = audio::IS_RECORDING.load();
  VL_INFO(kTrayTarget, "Tray: get_current_recording_state - is_recording: {}", recording);
  if (!recording) {
    VL_INFO(kTrayTarget, "Tray: Recording state is Stopped");
    return TrayRecordingState::Stopped;
  }
  // Stays false when the slot holds no manager, so a set recording flag with an empty slot reads
  // as Recording, not Paused.
  bool paused = false;
  {
    auto slot = audio::RECORDING_MANAGER.lock();
    if (*slot) paused = (*slot)->state()->is_paused.load();
  }
  VL_INFO(kTrayTarget, "Tray: is_paused: {}", paused);
  if (paused) {
    VL_INFO(kTrayTarget, "Tray: Recording state is Paused");
    return TrayRecordingState::Paused;
  }
  VL_INFO(kTrayTarget, "Tray: Recording state is Recording");
  return TrayRecordingState::Recording;
}

bool Tray::can_record() {
  // The onboarding status always reads (a store that cannot be read gives the defaults,
  // which are not completed), so the model check decides whenever onboarding is not
  // known to be completed.
  if (load_onboarding_status(app_).completed) return true;
  // A supplied check replaces the engine's own. It runs only when onboarding is not completed, so
  // a completed user gets the recording items without a model lookup.
  auto available = platform_.has_available_parakeet_models ? platform_.has_available_parakeet_models()
                                                           : parakeet_engine::has_available_parakeet_models();
  if (!available) {
    VL_WARN(kTrayTarget, "Tray: Failed to check Parakeet models: {}, assuming not ready", available.error());
    return false;
  }
  return *available;
}

// Replaces the tray's whole menu. Both the derived and the progress menus pass through here, and
// `outcome_record` tells them apart in the log. With no status area or no icon under the id, it
// warns and drops the menu.
void Tray::put_menu(const platform::TrayMenu& menu, const char* outcome_record) {
  if (!platform_.trays || !platform_.trays->exists(kMainTrayId)) {
    VL_WARN(kTrayTarget, "Tray: Could not find tray with id 'main-tray'");
    return;
  }
  auto outcome = platform_.trays->set_menu(kMainTrayId, menu);
  VL_INFO(kTrayTarget, "{}: {}", outcome_record, outcome_text(outcome));
}

void Tray::update_tray_menu_async() {
  VL_INFO(kTrayTarget, "Tray: update_tray_menu_async called");
  TrayRecordingState state = get_current_recording_state();
  VL_INFO(kTrayTarget, "Tray: Current recording state: {}", tray_state_name(state));
  // Read anew for each refresh, so a menu showing the download line gets its recording items back
  // at the first refresh after this turns true.
  bool record = can_record();
  VL_INFO(kTrayTarget, "Tray: can_record: {}", record);
  put_menu(build_tray_menu(state, record), "Tray: Menu update result");
  put_tooltip(state);
}

void Tray::put_tooltip(TrayRecordingState state) {
  std::string tooltip = platform_.tooltip;
  // When stopped, the plain name is written, which clears a missing-device text left from the
  // recording. The plain name also stands when no capture status is active.
  if (state != TrayRecordingState::Stopped) {
    if (auto capture = audio::active_capture_status()) tooltip = tray_tooltip(platform_.tooltip, *capture);
  }
  if (!platform_.trays || !platform_.trays->exists(kMainTrayId)) return;  // put_menu said so
  if (auto outcome = platform_.trays->set_tooltip(kMainTrayId, tooltip); !outcome) {
    VL_WARN(kTrayTarget, "Tray: Tooltip update failed: {}", outcome.error());
  }
}

void Tray::set_tray_intermediate_state(TrayRecordingState state) {
  VL_INFO(kTrayTarget, "Tray: Setting intermediate state: {}", tray_state_name(state));
  // Passing true skips the model check, which reads from disk, and makes sure the progress line is
  // shown instead of the download line.
  put_menu(build_tray_menu(state, true), "Tray: Intermediate state menu update result");
}

void Tray::show_main_window() {
  if (!platform_.windows) {
    VL_WARN(kTrayTarget, "Could not find main window");
    return;
  }
  app::show_main_window(*platform_.windows, platform_.configured_windows);
}

void Tray::handle_tray_menu_event(std::string_view item_id) {
  auto self = shared_from_this();
  if (item_id == kTrayQuit) {
    if (platform_.windows) platform_.windows->request_exit();
  } else if (item_id == kTraySettings) {
    show_main_window();
    // Showing the window may have failed to make it again, so its existence is checked before the
    // page is sent to the settings route.
    if (platform_.windows && platform_.windows->exists(kMainWindowLabel)) {
      (void)platform_.windows->run_script(kMainWindowLabel, "window.location.assign('/settings')");
    }
  } else if (item_id == kTrayOpenWindow) {
    show_main_window();
  } else if (item_id == kTrayStopRecording) {
    // The progress menu goes up before the task starts. The other way round, a task that failed
    // quickly could restore the derived menu first and then have it overwritten by a lasting
    // "Stopping..." line.
    set_tray_intermediate_state(TrayRecordingState::Stopping);
    show_main_window();
    spawn([self] { self->stop_recording_from_tray(); });
  } else if (item_id == kTrayPauseRecording) {
    set_tray_intermediate_state(TrayRecordingState::Pausing);
    spawn([self] { self->pause_recording_from_tray(); });
  } else if (item_id == kTrayResumeRecording) {
    set_tray_intermediate_state(TrayRecordingState::Resuming);
    spawn([self] { self->resume_recording_from_tray(); });
  } else if (item_id == kTrayToggleRecording) {
    // No progress menu is set here: the task first has to read the recording flag to know whether
    // it is starting or stopping.
    spawn([self] { self->toggle_recording_from_tray(); });
  }
}

// Maps an empty function to an error, so the toggle and stop tasks handle a missing operation just
// like one that failed.
std::expected<void, std::string> Tray::finalize() {
  if (!platform_.actions.finalize_background_recording) return std::unexpected(std::string(kFinalizeNotAvailable));
  return platform_.actions.finalize_background_recording(app_);
}

void Tray::toggle_recording_from_tray() {
  // The flag is read when the task runs, not at the click, and decides the direction: set means
  // stop, clear means start.
  if (audio::IS_RECORDING.load()) {
    set_tray_intermediate_state(TrayRecordingState::Stopping);
    VL_INFO(kTrayTarget, "Tray toggle: Stopping recording...");
    if (auto stopped = finalize(); stopped) {
      VL_INFO(kTrayTarget, "Tray toggle: Recording stopped successfully");
    } else {
      VL_ERROR(kTrayTarget, "Tray toggle: Failed to stop recording: {}", stopped.error());
      update_tray_menu_async();
    }
    return;
  }
  set_tray_intermediate_state(TrayRecordingState::Starting);
  VL_INFO(kTrayTarget, "Tray toggle: Starting recording through the shared start command...");
  auto started = platform_.actions.start_recording_with_defaults
                     ? platform_.actions.start_recording_with_defaults(app_, std::nullopt)
                     : std::expected<void, std::string>(std::unexpected(std::string(kStartNotAvailable)));
  if (!started) {
    VL_ERROR(kTrayTarget, "Tray toggle: Failed to start recording: {}", started.error());
    // Without this refresh a failed start would leave the menu on "Starting Recording...", which
    // has no recording item to click.
    update_tray_menu_async();
  }
}

void Tray::stop_recording_from_tray() {
  VL_INFO(kTrayTarget, "Tray: Stopping recording...");
  if (auto stopped = finalize(); stopped) {
    VL_INFO(kTrayTarget, "Tray: Recording stopped successfully");
  } else {
    VL_ERROR(kTrayTarget, "Tray: Failed to stop recording: {}", stopped.error());
    // Only the failure path refreshes here; on success the finalising operation does it.
    update_tray_menu_async();
  }
}

void Tray::pause_recording_from_tray() {
  if (auto paused = audio::pause_active_recording(app_); paused) {
    VL_INFO(kTrayTarget, "Recording paused from tray");
  } else {
    VL_ERROR(kTrayTarget, "Failed to pause recording from tray: {}", paused.error());
    // Puts back the menu of the actual state, for example "Pause Recording" if the recording is
    // still running.
    update_tray_menu_async();
  }
}

void Tray::resume_recording_from_tray() {
  if (auto resumed = audio::resume_active_recording(app_); resumed) {
    VL_INFO(kTrayTarget, "Recording resumed from tray");
  } else {
    VL_ERROR(kTrayTarget, "Failed to resume recording from tray: {}", resumed.error());
    update_tray_menu_async();
  }
}

std::shared_ptr<Tray> install_tray(core::AppHandle& app, TrayPlatform platform) {
  auto tray = std::make_shared<Tray>(app, std::move(platform));
  // When a holder is already registered, the new one is not taken and the tray is installed in the
  // existing holder instead, so code that found the holder earlier reaches this tray.
  if (!app.state.try_manage(std::make_shared<platform::TrayRefresherHolder>(tray))) {
    app.state.get<platform::TrayRefresherHolder>()->install(tray);
  }
  return tray;
}

std::expected<void, std::string> create_tray(core::AppHandle& app, TrayPlatform platform) {
  auto tray = install_tray(app, std::move(platform));
  // `platform` was moved into the tray, so its values are read back from there.
  const auto& p = tray->platform();
  // The tray is already installed as the refresher at this point and stays so after this error or
  // a failed create.
  if (!p.trays) return std::unexpected(std::string("this host has no status area"));
  platform::TrayIconSpec spec;
  spec.id = kMainTrayId;
  spec.tooltip = p.tooltip;
  spec.icon_rgba = p.icon_rgba;
  spec.icon_folder = p.icon_folder;
  // A provisional menu that needs no blocking check on the window thread; the refresh requested
  // below replaces it with the derived one.
  spec.menu = build_tray_menu(TrayRecordingState::Stopped, true);
  // The program's state owns the tray (its refresher holder) and the tray owns the
  // status area and so the icon: the icon's handler must not own the tray back, or
  // neither would ever be freed.
  spec.on_menu_event = [weak = std::weak_ptr<Tray>(tray)](std::string_view item_id) {
    if (auto tray = weak.lock()) tray->handle_tray_menu_event(item_id);
  };
  if (auto made = p.trays->create(std::move(spec)); !made) return made;
  // Requested only once the icon exists, because a refresh without it would find no tray and just
  // log a warning.
  tray->request_refresh();
  return {};
}

}  // namespace velmora::app
