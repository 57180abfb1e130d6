/*
 * Finds the main window by its label and raises it through the window layer. The tray's path
 * ignores step results and can build a missing window from configuration, while the page command
 * stops at the first error and passes it back.
 */
#include "app/tray/main_window.h"

#include "core/log.h"

namespace velmora::app {

namespace {
constexpr const char* kMainWindowTarget = "app_lib::tray";
}

void show_main_window(platform::WindowLayer& windows, const std::vector<platform::WindowConfig>& configured) {
  if (windows.exists(kMainWindowLabel)) {
    // Each step is tried whatever the one before it gave.
    (void)windows.unminimize(kMainWindowLabel);
    (void)windows.show(kMainWindowLabel);
    (void)windows.focus(kMainWindowLabel);
    (void)windows.run_script(kMainWindowLabel, "window.focus()");
    return;
  }
  if (configured.empty()) {
    VL_WARN(kMainWindowTarget, "Could not find main window");
    return;
  }
  // The entry's own label is what gets focused below, since the new window is created under that
  // label.
  const platform::WindowConfig& config = configured.front();
  if (auto made = windows.create(config); !made) {
    VL_WARN(kMainWindowTarget, "Failed to recreate main window: {}", made.error());
    return;
  }
  (void)windows.focus(config.label);
}

std::expected<void, std::string> open_main_window(platform::WindowLayer& windows) {
  if (!windows.exists(kMainWindowLabel)) return {};
  if (auto r = windows.unminimize(kMainWindowLabel); !r) return r;
  if (auto r = windows.show(kMainWindowLabel); !r) return r;
  return windows.focus(kMainWindowLabel);
}

void register_main_window_commands(commands::CommandTable& table, std::shared_ptr<platform::WindowLayer> windows) {
  // The lambda holds its own shared_ptr, so the window layer lives at least as long as the
  // registered task.
  table.task("open_main_window", [windows]() { return open_main_window(*windows); });
}

}  // namespace velmora::app
