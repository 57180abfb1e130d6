// A window of the shell: a GTK window holding one web view, built from a WindowConfig.
// Settings with no GTK counterpart (macOS title bars, browser extensions, ...) are not
// read.
#include <fmt/format.h>

#include "core/log.h"
#include "hosts/shell/gtk/shell_impl.h"
#include "hosts/shell/navigation_policy.h"

namespace velmora::platform::gtk {
namespace {

// Files a page offers (a link with the download attribute to an object address the page
// made) pass the navigation decision: WebKit's navigation action does not tell whether
// the link carries the attribute, but WebKit turns such a navigation into a download
// before any response arrives. A navigation to such an address without the attribute
// reaches the response decision, and is refused there like any other foreign page.
gboolean on_response_policy(WebKitResponsePolicyDecision* decision) {
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (!is_app_object_url(uri ? uri : "")) return FALSE;  // a page of the program: WebKit's own handling
  (void)block_non_app_navigation(uri);                    // refused, and logged as such
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response_policy(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_object_url(uri ? uri : "")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool allowed = block_non_app_navigation(uri ? uri : "");
  // The program never opens windows for its pages.
  if (!allowed || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (window->last_press) gdk_event_free(window->last_press);
  window->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page still gets the press
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  auto& handler = window->shell->close_handler;
  return handler && handler(window->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  auto* shell = window->shell;
  std::string label = window->label;
  shell->forget_file_drops(*window);
  if (window->last_press) gdk_event_free(window->last_press);
  window->last_press = nullptr;
  if (window->background_css) g_object_unref(window->background_css);
  window->background_css = nullptr;
  shell->windows.erase(label);  // `window` is gone from here on
  if (shell->windows.empty() && !shell->options.keep_running_without_windows) shell->quit();
}

void set_icon(GtkWidget* window, const std::vector<std::uint8_t>& rgba) {
  int side = 1;
  while (static_cast<std::size_t>(side) * side * 4 < rgba.size()) ++side;
  if (static_cast<std::size_t>(side) * side * 4 != rgba.size()) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
}

// Debug record of each finished page load (the start-up benchmark times the first).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  VL_DEBUG("app_lib::shell", "Window {} loaded {}", static_cast<WebWindow*>(data)->label, uri ? uri : "");
}

}  // namespace

void set_window_background(WebWindow& window, const std::optional<platform::Rgba>& colour) {
  GtkStyleContext* style = gtk_widget_get_style_context(window.window);
  if (!colour) {
    if (window.background_css) {
      gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(window.background_css));
      g_object_unref(window.background_css);
      window.background_css = nullptr;
    }
    return;
  }
  auto css = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", colour->red, colour->green,
                         colour->blue, colour->alpha / 255.0);
  if (!window.background_css) {
    window.background_css = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(window.background_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(window.background_css, css.c_str(), -1, nullptr);
}

void set_view_background(WebKitWebView* view, const std::optional<platform::Rgba>& colour) {
  platform::Rgba c = colour.value_or(platform::Rgba{255, 255, 255, 255});
  GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
}

std::expected<void, std::string> GtkShell::Impl::create_window(const platform::WindowConfig& config) {
  if (find(config.label)) return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
  if (!web_context) return std::unexpected(std::string("the window loop is not running"));
  auto entry = std::make_unique<WebWindow>();
  entry->shell = this;
  entry->label = config.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<gint>(config.size.width), static_cast<gint>(config.size.height));
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_size) {
    limits.min_width = static_cast<gint>(config.min_size->width);
    limits.min_height = static_cast<gint>(config.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    limits.max_width = config.max_width ? static_cast<gint>(*config.max_width) : G_MAXSHORT;
    limits.max_height = config.max_height ? static_cast<gint>(*config.max_height) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_accept_focus(gtk_window, config.focusable);
  // A window that must not take the focus when it appears (the floating prompts).
  gtk_window_set_focus_on_map(gtk_window, config.focus);
  if (config.transparent) {
    // Pixels with alpha need an RGBA visual, and the theme must not paint the window.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.position) {
    gtk_window_move(gtk_window, static_cast<gint>(config.position->x), static_cast<gint>(config.position->y));
  }
  if (!options.icon_rgba.empty()) set_icon(window, options.icon_rgba);

  WebKitUserContentManager* content = bridge_for(config.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(options.developer_tools));
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // GTK sizes a window that cannot be resized by what its content asks for and passes
  // over the default size; a web view asks for nothing, which GTK makes 200 pixels high.
  // The view therefore asks for the window's own size.
  if (!config.resizable) {
    auto side = [](double logical) { return logical > 0 ? static_cast<gint>(logical) : -1; };
    gtk_widget_set_size_request(GTK_WIDGET(view), side(config.size.width), side(config.size.height));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  entry->window = window;
  entry->view = view;
  auto colour = config.background_color.value_or(platform::Rgba{255, 255, 255, 255});
  set_view_background(view, colour);
  set_window_background(*entry, colour);
  WebWindow* raw = entry.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  connect_bridge(*raw, content);
  if (config.drag_drop_enabled) accept_file_drops(*raw);
  g_object_unref(content);
  windows.emplace(config.label, std::move(entry));

  std::string page = config.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  webkit_web_view_load_uri(view, ("velmora://localhost/" + page).c_str());
  if (config.maximized) gtk_window_maximize(gtk_window);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);
  if (config.visible) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  return {};
}

}  // namespace velmora::platform::gtk
