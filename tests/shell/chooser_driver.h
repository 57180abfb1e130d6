// Drives GTK's file chooser and the shell's message boxes from a test as a user would:
// finds the shown dialog and runs work on the window thread, where every toolkit call
// must be made.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "harness.h"

namespace velmora::testing {

// Runs `work` on the window thread and waits for its value.
template <class T>
T on_window(ShellHarness& harness, std::function<T()> work) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  harness.shell().post([done, work] { done->set_value(work()); });
  return future.get();
}

// The shown chooser, once it is up (null after 20 s without one).
inline GtkFileChooserDialog* shown_chooser(ShellHarness& harness) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto* found = on_window<GtkFileChooserDialog*>(harness, [] {
      GtkFileChooserDialog* dialog = nullptr;
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          dialog = GTK_FILE_CHOOSER_DIALOG(w->data);
        }
      }
      g_list_free(windows);
      return dialog;
    });
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The shown message box, once it is up (null after 20 s without one), with its two texts.
struct Notice {
  GtkMessageDialog* dialog = nullptr;
  std::string text;
  std::string secondary;
};

inline Notice shown_notice(ShellHarness& harness) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = on_window<Notice>(harness, [] {
      Notice notice;
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          notice.dialog = GTK_MESSAGE_DIALOG(w->data);
        }
      }
      g_list_free(windows);
      if (notice.dialog) {
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(notice.dialog, "text", &text, "secondary-text", &secondary, nullptr);
        notice.text = text ? text : "";
        notice.secondary = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
      }
      return notice;
    });
    if (found.dialog) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace velmora::testing
