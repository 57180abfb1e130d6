// Background recording as the tray and the window close see it: the tray's two recording
// actions and the close rule's setting, each answered by the background recorder.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/tray/tray.h"
#include "core/app_handle.h"

namespace velmora::app {

// Start on the default devices and stop-and-save, as the tray menu runs them.
TrayRecordingActions background_tray_actions();

// The stored `run_in_background_on_close`; an error only when the settings store cannot
// be opened.
std::expected<bool, std::string> run_in_background_on_close(core::AppHandle& app);

}  // namespace velmora::app
