// Files dropped on a window: taken from the web view before WebKit sees them (so a drop
// never opens the file in the page) and handed to the window's page as events:
//   "velmora:drag-enter" {"paths": [...]}  once each time a drag of files enters
//   "velmora:drag-leave" null              the drag left without dropping
//   "velmora:drag-drop"  {"paths": [...]}  the files were dropped
// The paths are the local paths of the dragged file URIs, in order; other URIs are left
// out. A file whose path is not valid UTF-8 is left out too (the page could only send
// back a changed text), and on a drop the user is told so, in a message box naming it.
// Drags of anything but a URI list pass to the page as before.
#include "core/json.h"
#include "core/log.h"
#include "hosts/shell/gtk/gtk_file_dialog.h"
#include "hosts/shell/gtk/shell_impl.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kDropLogTarget = "app_lib::shell::file_drop";

bool offers_uri_list(GdkDragContext* context) {
  GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == wanted) return true;
  }
  return false;
}

void send(WebWindow& window, const char* name, const core::Json& payload) {
  window.shell->deliver_event(window.label, name, payload.dump(-1, ' ', false, core::Json::error_handler_t::replace));
}

core::Json paths_payload(const std::vector<std::string>& paths) { return core::Json{{"paths", paths}}; }

void ask_for_uris(GtkWidget* widget, GdkDragContext* context, guint time, WebWindow& window, bool for_drop) {
  window.drop.pending.push_back(for_drop);
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
}

gboolean send_leave(gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->drop.leave_source = 0;
  send(*window, "velmora:drag-leave", nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (!offers_uri_list(context)) return FALSE;  // not files: the page's own drag
  if (window->drop.leave_source) {
    // Left and came back within one turn of the loop: still the same visit.
    g_source_remove(window->drop.leave_source);
    window->drop.leave_source = 0;
  } else if (!window->drop.inside) {
    window->drop.inside = true;
    ask_for_uris(widget, context, time, *window, false);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (!offers_uri_list(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!window->drop.inside) return;
  window->drop.inside = false;
  // GTK also leaves just before a drop: the leave counts only when no drop follows.
  if (!window->drop.leave_source) window->drop.leave_source = g_idle_add(send_leave, window);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (!offers_uri_list(context)) return FALSE;
  if (window->drop.leave_source) {
    g_source_remove(window->drop.leave_source);
    window->drop.leave_source = 0;
  }
  window->drop.inside = false;
  ask_for_uris(widget, context, time, *window, true);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (window->drop.pending.empty()) return;  // asked for by the page's own handling
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  bool for_drop = window->drop.pending.front();
  window->drop.pending.pop_front();
  std::string list;
  if (gtk_selection_data_get_length(selection) > 0) {
    const guchar* bytes = gtk_selection_data_get_data(selection);
    list.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(gtk_selection_data_get_length(selection)));
  }
  std::vector<std::string> paths;
  std::vector<std::filesystem::path> refused;
  for (auto& path : local_paths_of_uri_list(list)) {
    if (path_is_utf8(path)) {
      paths.push_back(std::move(path));
    } else {
      refused.emplace_back(std::move(path));
    }
  }
  if (for_drop) {
    send(*window, "velmora:drag-drop", paths_payload(paths));
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!refused.empty()) {
      for (const auto& path : refused) {
        VL_WARN(kDropLogTarget, "Dropped file refused: {}", not_utf8_file_name_message(path));
      }
      show_not_utf8_notice(GTK_WINDOW(window->window), refused, {});
    }
  } else {
    send(*window, "velmora:drag-enter", paths_payload(paths));
  }
}

}  // namespace

std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    // A file on another machine has no local path.
    bool local = path && (!host || !*host || g_strcmp0(host, "localhost") == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void GtkShell::Impl::accept_file_drops(WebWindow& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  // The view's own drop handling comes after ours and only sees what we pass on.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &window);
}

void GtkShell::Impl::forget_file_drops(WebWindow& window) {
  if (window.drop.leave_source) g_source_remove(window.drop.leave_source);
  window.drop.leave_source = 0;
}

}  // namespace velmora::platform::gtk
