// Bringing the main window back: from the tray (`show_main_window`, which makes the
// window again when it was closed) and from the pages (`open_main_window`, which never
// does).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands/table.h"
#include "platform/windows/window_config.h"
#include "platform/windows/window_layer.h"

namespace velmora::app {

inline constexpr const char* kMainWindowLabel = "main";

// When "main" exists: unminimizes, shows and focuses it and runs "window.focus()" in its
// page, each step whatever the last one gave. Otherwise makes it again from the first of
// `configured` and focuses it (a failure is logged: "Failed to recreate main window:
// {}"); with nothing configured, logs "Could not find main window". Never fails.
void show_main_window(platform::WindowLayer& windows, const std::vector<platform::WindowConfig>& configured);

// The command `open_main_window`: when "main" exists, unminimizes, shows and focuses it;
// the first step that fails ends it with that step's text. Without the window: success,
// nothing done.
std::expected<void, std::string> open_main_window(platform::WindowLayer& windows);

// Registers `open_main_window` (a task; no arguments; answers null).
void register_main_window_commands(commands::CommandTable& table, std::shared_ptr<platform::WindowLayer> windows);

}  // namespace velmora::app
