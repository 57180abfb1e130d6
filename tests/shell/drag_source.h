// A window that files can be dragged from, for tests that drag with the XTest pointer
// onto the shell's windows (the pointer presses inside it and glides away).
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace velmora::testing {

// A small window at (x, y) from which a drag offers `uris`; `ended` counts the drags
// that GTK has finished with (dropped, or refused and slid back); `mapped` is set once
// the X server has put the window on the screen.
struct DragSource {
  GtkWidget* window = nullptr;
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> mapped = std::make_shared<std::atomic<bool>>(false);

  // Waits (up to 20 s) until the window is on the screen.
  bool wait_until_mapped() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mapped->load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

inline DragSource open_drag_source(ShellHarness& harness, int x, int y, std::vector<std::string> uris) {
  DragSource source;
  auto done = std::make_shared<std::promise<GtkWidget*>>();
  harness.shell().post([done, x, y, uris = std::move(uris), ended = source.ended, mapped = source.mapped] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    auto* offered = new std::vector<std::string>(uris);
    g_signal_connect_data(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
          auto* list = static_cast<std::vector<std::string>*>(user);
          std::vector<gchar*> raw;
          for (auto& uri : *list) raw.push_back(uri.data());
          raw.push_back(nullptr);
          gtk_selection_data_set_uris(data, raw.data());
        }),
        offered, [](gpointer user, GClosure*) { delete static_cast<std::vector<std::string>*>(user); },
        GConnectFlags(0));
    auto* count = new std::shared_ptr<std::atomic<int>>(ended);
    g_signal_connect_data(
        box, "drag-end",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer user) {
          ++**static_cast<std::shared_ptr<std::atomic<int>>*>(user);
        }),
        count, [](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(user); },
        GConnectFlags(0));
    auto* shown = new std::shared_ptr<std::atomic<bool>>(mapped);
    g_signal_connect_data(
        window, "map-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer user) -> gboolean {
          static_cast<std::shared_ptr<std::atomic<bool>>*>(user)->get()->store(true);
          return FALSE;
        }),
        shown, [](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(user); },
        GConnectFlags(0));
    gtk_widget_show_all(window);
    done->set_value(window);
  });
  source.window = done->get_future().get();
  return source;
}

// Destroys the source window on the window thread and waits until it is gone.
inline void close_drag_source(ShellHarness& harness, const DragSource& source) {
  auto closed = std::make_shared<std::promise<void>>();
  harness.shell().post([closed, window = source.window] {
    gtk_widget_destroy(window);
    closed->set_value();
  });
  closed->get_future().wait();
}

}  // namespace velmora::testing
