/*
 * Describes the main window the program creates at start, as a plain value that the caller
 * receives by copy.
 */
#include "context/app_context.h"

namespace velmora::context {

platform::WindowConfig main_window_config() {
  platform::WindowConfig w;
  w.label = "main";
  w.create_at_start = true;
  w.page = "index.html";
  w.title = "Velmora";
  w.size = {1440, 900};
  // Smaller than the opening size on both axes, so the window can shrink from 1440 by 900.
  w.min_size = platform::Size{980, 640};
  w.maximized = true;
  w.visible = true;
  w.focus = true;
  w.theme = platform::WindowTheme::Light;
  w.background_color = platform::Rgba{255, 255, 255, 255};
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.title_bar_style = platform::TitleBarStyle::Overlay;
  w.hidden_title = true;
  w.traffic_light_position = platform::Position{16, 18};
  return w;
}

}  // namespace velmora::context
