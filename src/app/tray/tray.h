// The tray icon "main-tray" and its menu: start, pause, resume and stop a recording,
// bring the main window back, open the settings page, quit.
//
// The menu follows the recording state. Every refresh (`update_tray_menu`, from any
// thread) runs on the blocking pool: it waits `refresh_delay`, derives the state and
// whether a recording can start, builds the whole menu and hands it to the tray, which
// posts it to the window thread and never waits. The icon's title follows too: while a
// recording runs without one of its devices it says what is not being captured. While an action chosen in the menu is
// under way the menu shows its progress line ("⏸ Pausing...") until the operation's own
// refresh, or the task's refresh after a failure, puts the derived menu back.
//
// Every failure inside the tray is logged (target "app_lib::tray") and swallowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/tray_menu.h"
#include "core/app_handle.h"
#include "platform/tray/tray_icons.h"
#include "platform/tray/tray_refresher.h"
#include "platform/windows/window_config.h"
#include "platform/windows/window_layer.h"

namespace velmora::app {

inline constexpr const char* kMainTrayId = "main-tray";

// The operations of meeting detection and background recording that the menu starts.
// An empty function is an operation this build does not have yet: the tray logs its
// "not available" text as the operation's failure and refreshes.
struct TrayRecordingActions {
  // Stops and finalises the active recording; refreshes the tray itself on success.
  std::function<std::expected<void, std::string>(core::AppHandle&)> finalize_background_recording;
  // Starts a recording on the default devices (no meeting name: one is made from the
  // time); refreshes the tray itself on success.
  std::function<std::expected<void, std::string>(core::AppHandle&, std::optional<std::string> meeting_name)>
      start_recording_with_defaults;
};

inline constexpr const char* kFinalizeNotAvailable =
    "Stopping a recording from the tray is not available: background recording is not part of this build";
inline constexpr const char* kStartNotAvailable =
    "Starting a recording from the tray is not available: background recording is not part of this build";

struct TrayPlatform {
  std::shared_ptr<platform::TrayIcons> trays;
  std::shared_ptr<platform::WindowLayer> windows;
  // The application configuration's windows; the first is made again when the main
  // window is gone.
  std::vector<platform::WindowConfig> configured_windows;
  std::string tooltip = "Velmora";
  std::vector<std::uint8_t> icon_rgba;  // square RGBA
  std::filesystem::path icon_folder;    // where the icon's PNG file is written
  TrayRecordingActions actions;
  // Whether a speech model can be used; empty: the speech engine's own check.
  std::function<std::expected<bool, std::string>()> has_available_parakeet_models;
  std::chrono::milliseconds refresh_delay{100};
};

class Tray final : public platform::TrayRefresher, public std::enable_shared_from_this<Tray> {
 public:
  // `app` outlives the tray.
  Tray(core::AppHandle& app, TrayPlatform platform);

  // `update_tray_menu`: starts the refresh on the blocking pool and returns at once.
  void request_refresh() override;
  // The refresh itself (blocking: reads the onboarding store and the model folders).
  void update_tray_menu_async();
  // `Stopped`, `Recording` or `Paused`, from `IS_RECORDING` and the active recording's
  // paused flag (the recording slot is locked only while the flag is read).
  TrayRecordingState get_current_recording_state();
  // Onboarding completed, or else whether a speech model is available (false when the
  // check fails).
  bool can_record();
  // Puts the menu of `state` (recording possible) on the tray at once; any thread.
  void set_tray_intermediate_state(TrayRecordingState state);
  // The menu handler (window thread); unknown ids are ignored. The recording actions run
  // as tasks; this returns without waiting for them.
  void handle_tray_menu_event(std::string_view item_id);
  void show_main_window();

  // The tasks the menu starts (blocking).
  void toggle_recording_from_tray();
  void stop_recording_from_tray();
  void pause_recording_from_tray();
  void resume_recording_from_tray();

  const TrayPlatform& platform() const { return platform_; }

 private:
  void put_menu(const platform::TrayMenu& menu, const char* outcome_record);
  // The icon's title for `state`: while a recording runs, what it captures.
  void put_tooltip(TrayRecordingState state);
  std::expected<void, std::string> finalize();
  template <class Task>
  void spawn(Task task);

  core::AppHandle& app_;
  TrayPlatform platform_;
};

// Makes the tray the program's refresher (in its `TrayRefresherHolder`, registering one
// when the program has none) without making an icon; a host without a status area uses
// this alone, and its refreshes then log "Tray: Could not find tray with id 'main-tray'".
std::shared_ptr<Tray> install_tray(core::AppHandle& app, TrayPlatform platform);

// The start-up step: installs the tray as above, creates the icon "main-tray" with the
// `Stopped` menu and a refresh on its way. Window thread. The error is the icon's; the
// caller logs it ("Failed to create system tray: {}") and goes on without an icon.
std::expected<void, std::string> create_tray(core::AppHandle& app, TrayPlatform platform);

}  // namespace velmora::app
