// The settings of a window the shell creates from the configuration. Every setting the
// shell knows has a field; absent optional values mean "none" (the system decides).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform {

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

enum class WindowTheme { System, Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string page;  // an embedded page ("index.html")
  std::string title;
  Size size;          // logical pixels
  std::optional<Size> min_size;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<Position> position;
  bool center = false;
  std::optional<double> prevent_overflow_margin;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  WindowTheme theme = WindowTheme::System;
  std::optional<Rgba> background_color;
  bool drag_drop_enabled = true;  // the page receives drag-enter, drag-leave and drop with file paths
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool link_previews_allowed = true;
  bool general_autofill_enabled = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // none: the build's default
  std::optional<std::string> background_throttling;
  std::optional<std::string> user_agent, window_class_name, parent, proxy_url, additional_browser_args,
      data_directory, data_store_identifier, tabbing_identifier, window_effects;
  // The rows below shape a macOS title bar; other platforms' window builders ignore them.
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;
  bool accept_first_mouse = false;
  std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
};

}  // namespace velmora::platform
