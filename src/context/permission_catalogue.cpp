// Every permission set the shell knows: the commands of each part of its core and of
// each plug-in, and which of them the plug-in's default set holds. Only some of these
// are granted to any window (capabilities.cpp); the rest are here so that a capability
// naming them resolves.
#include "context/capabilities.h"

namespace velmora::context {
namespace {

// Takes the first list by value and appends to that copy, so a named list passed in stays intact
// for use as the default set. Nothing removes duplicates; the pairs of lists joined below have no
// name in common.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The window's read-only queries and the maximise toggle of its title bar.
std::vector<std::string> window_defaults() {
  return {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
          "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "scale_factor", "scene_identifier", "theme", "title", "internal_toggle_maximize"};
}

// Commands that act on a window, from creating and moving to destroying it. They join only the
// command list of core:window, so moving a name from here to window_defaults() widens the default
// set.
std::vector<std::string> window_setters() {
  return {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
          "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_closable",
          "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
          "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_fullscreen",
          "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
          "set_minimizable", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_size",
          "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces",
          "show", "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"};
}

// Builds the entry for a plug-in whose default set is its whole command list. A command added to a
// list passed here therefore also enters that default set; one that should stay out needs an entry
// with two lists, as core:app has.
PluginPermissions all_default(std::string prefix, std::string plugin, std::vector<std::string> commands) {
  PluginPermissions p{std::move(prefix), std::move(plugin), std::move(commands), {}};
  // Copied from the finished entry because the parameter has already been moved from.
  p.default_set = p.commands;
  return p;
}

// Each entry carries the permission prefix first and the plug-in name second. They differ for the
// core parts, as in core:menu and menu, and are equal for the others, as in store. Command names
// repeat between entries, such as close under both core:resources and core:window, so a command
// name alone does not identify a permission.
std::vector<PluginPermissions> build_catalogue() {
  std::vector<PluginPermissions> catalogue;
  // Kept in a variable because it is used twice, as the start of the command list and as the
  // default set, which keeps the second a subset of the first.
  std::vector<std::string> app_defaults = {"bundle_type", "identifier", "name", "register_listener",
                                           "remove_listener", "supports_multiple_windows", "version",
                                           "shell_version"};
  // Twelve commands, eight of them default; hiding, showing, the default window icon and the theme
  // have to be named separately.
  catalogue.push_back(PluginPermissions{
      "core:app", "app",
      concat(app_defaults, {"app_hide", "app_show", "default_window_icon", "set_app_theme"}), app_defaults});
  catalogue.push_back(all_default("core:event", "event", {"emit", "emit_to", "listen", "unlisten"}));
  catalogue.push_back(all_default("core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  catalogue.push_back(all_default(
      "core:menu", "menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"}));
  catalogue.push_back(all_default(
      "core:path", "path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}));
  catalogue.push_back(all_default("core:resources", "resources", {"close"}));
  catalogue.push_back(all_default(
      "core:tray", "tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  // Three queries and the developer tools toggle. The thirteen commands added below, which create,
  // change, print or close webviews, stay outside the default set.
  std::vector<std::string> webview_defaults = {"get_all_webviews", "webview_position", "webview_size",
                                               "internal_toggle_devtools"};
  catalogue.push_back(PluginPermissions{
      "core:webview", "webview",
      concat(webview_defaults,
             {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
              "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
              "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}),
      webview_defaults});
  // The two calls to window_defaults() return separate but equal lists, so the full list begins
  // with exactly the default commands.
  catalogue.push_back(
      PluginPermissions{"core:window", "window", concat(window_defaults(), window_setters()), window_defaults()});
  catalogue.push_back(all_default("autostart", "autostart", {"disable", "enable", "is_enabled"}));
  catalogue.push_back(all_default("dialog", "dialog", {"ask", "confirm", "message", "open", "save"}));
  catalogue.push_back(all_default(
      "notification", "notification",
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
       "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
       "register_listener", "remove_active", "request_permission", "show"}));
  // The default set here includes the commands that write and remove, such as set, delete and
  // clear, not just the readers.
  catalogue.push_back(all_default("store", "store",
                                  {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                                   "reload", "reset", "save", "set", "values"}));
  return catalogue;
}

}  // namespace

const std::vector<PluginPermissions>& permission_catalogue() {
  // Built on the first call, and the language makes that safe when several threads arrive at once.
  // The list is const afterwards, so readers need no lock, and the returned reference stays valid
  // until static destruction.
  static const std::vector<PluginPermissions> catalogue = build_catalogue();
  return catalogue;
}

}  // namespace velmora::context
