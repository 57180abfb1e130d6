// The window traits that tests read back through the toolkit.
#include <future>
#include <memory>

#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {

// Reads the traits on the window thread, whichever thread asks: directly when already there,
// otherwise by posting `read` and waiting for its result.
std::expected<GtkShell::Traits, std::string> GtkShell::traits(std::string_view label) {
  using Result = std::expected<Traits, std::string>;
  // The label is copied because the posted closure can run after a timed-out caller has gone, when
  // its `string_view` may no longer be valid.
  auto read = [this, name = std::string(label)]() -> Result {
    auto* w = impl_->find(name);
    if (!w) return std::unexpected(no_window(name));
    GtkWindow* window = GTK_WINDOW(w->window);
    Traits t;
    // There is no `GdkWindow` until the widget is realized; state, origin and size then keep their
    // defaults.
    if (GdkWindow* surface = gtk_widget_get_window(w->window)) {
      GdkWindowState state = gdk_window_get_state(surface);
      t.keep_above = (state & GDK_WINDOW_STATE_ABOVE) != 0;
      t.sticky = (state & GDK_WINDOW_STATE_STICKY) != 0;
      gdk_window_get_origin(surface, &t.screen_x, &t.screen_y);
      gdk_window_get_geometry(surface, nullptr, nullptr, &t.width, &t.height);
    }
    t.decorated = gtk_window_get_decorated(window);
    t.resizable = gtk_window_get_resizable(window);
    t.skip_taskbar = gtk_window_get_skip_taskbar_hint(window);
    t.focus_on_map = gtk_window_get_focus_on_map(window);
    GdkVisual* visual = gtk_widget_get_visual(w->window);
    t.rgba_visual = visual && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window));
    t.app_paintable = gtk_widget_get_app_paintable(w->window);
    t.visible = gtk_widget_get_visible(w->window);
    t.view_has_focus = gtk_widget_has_focus(GTK_WIDGET(w->view));
    gtk_window_get_position(window, &t.x, &t.y);
    return t;
  };
  // Posting from the window thread and then waiting would block the very loop that has to run the
  // closure.
  if (on_window_thread()) return read();
  if (loop_ended()) return std::unexpected(std::string("the window loop is not running"));
  // Shared with the closure, so a reply that comes after the timeout still has a promise to set.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post([promise, read] { promise->set_value(read()); });
  // The loop can end between the check above and the post, so the wait is bounded.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return std::unexpected(std::string("the window loop is not running"));
  }
  return future.get();
}

}  // namespace velmora::platform::gtk
