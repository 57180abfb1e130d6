// The GTK shell's inner state, shared by its source files (window thread only, unless a
// member says otherwise).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "hosts/shell/gtk/gtk_shell.h"

namespace velmora::platform::gtk {

struct WebWindow {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;  // the latest button press on the page (owned copy)
  GtkCssProvider* background_css = nullptr;  // the window's background colour rule (owned)
  struct {
    bool inside = false;        // a drag of files is over the view
    guint leave_source = 0;     // a leave waiting to see whether a drop follows
    std::deque<bool> pending;   // data asked for, in order: true for a drop, false for an entry
  } drop;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  std::string application_id;
  bool single_instance = true;
  GApplication* application = nullptr;
  std::thread::id window_thread;  // set by init_toolkit and run; read from any thread
  RunOptions options;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  std::function<bool(std::string_view)> close_handler;
  std::function<void()> exit_handler;
  std::function<bool(std::string_view)> may_receive_events;
  bool started = false;
  bool exiting = false;
  std::atomic<bool> loop_ended{false};  // read from any thread

  WebWindow* find(std::string_view label);
  void quit();

  // web_window.cpp
  std::expected<void, std::string> create_window(const platform::WindowConfig& config);
  // page_server.cpp: registers the page scheme on `web_context`.
  void serve_pages();
  // Keeps a bytes answer until its page fetches it (once) from the address returned,
  // for a minute at most.
  std::string hold_bytes(commands::Bytes bytes);
  std::map<std::string, commands::Bytes, std::less<>> held_bytes;
  // page_bridge.cpp
  WebKitUserContentManager* bridge_for(const std::string& label);
  void connect_bridge(WebWindow& window, WebKitUserContentManager* content);
  void deliver_event(const std::optional<std::string>& window, const std::string& name, const std::string& payload);
  // downloads.cpp: the pages' downloads are saved where the user chooses.
  void accept_downloads();
  // file_drop.cpp: dropped files become the window's drag events.
  void accept_file_drops(WebWindow& window);
  void forget_file_drops(WebWindow& window);
};

// Sets the colour behind the window's page (CSS on the window; null: the theme's).
void set_window_background(WebWindow& window, const std::optional<platform::Rgba>& colour);
// Sets the web view's own background (null: white, WebKit's default).
void set_view_background(WebKitWebView* view, const std::optional<platform::Rgba>& colour);
// The local paths of the file URIs in a URI list (text/uri-list), in order; other URIs
// and files on other machines are left out.
std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list);

// The text for a missing window.
std::string no_window(std::string_view label);

}  // namespace velmora::platform::gtk
