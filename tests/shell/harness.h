// The real desktop shell inside a test process: one GTK shell per process, its loop on a
// thread of its own, pages from an asset source the test gives, page calls to a handler
// the test gives, scripts run in a window and their answers waited for. Needs a display
// (DISPLAY); tests skip without one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/request.h"
#include "context/capabilities.h"
#include "core/json.h"
#include "hosts/shell/asset_source.h"
#include "hosts/shell/gtk/gtk_shell.h"

namespace velmora::testing {

class ShellHarness {
 public:
  struct Options {
    // Takes the single-instance name "com.velmora.app" on the session bus; without it
    // the shell runs alone.
    bool single_instance = false;
    // Events reach a window when this holds (default: every window).
    std::function<bool(std::string_view)> may_receive_events;
    // The pages' storage (empty: kept in memory only).
    std::filesystem::path web_data_dir;
    // The loop ends with its last window, as the program's does (give it `windows`).
    bool end_with_last_window = false;
    // Windows made when the loop starts (their pages from the asset source).
    std::vector<platform::WindowConfig> windows;
  };

  // The process's shell, started on first use; null (with the reason in `why`) when
  // no display can be opened. Later calls get the same shell whatever their options.
  static ShellHarness* start(const Options& options, std::string* why = nullptr);

  platform::gtk::GtkShell& shell() { return *shell_; }
  std::shared_ptr<core::EventSink> events() { return events_; }
  const std::string& invocation_key() const { return key_; }

  void set_assets(platform::AssetSource assets);
  void set_command_handler(std::function<void(commands::CommandRequest)> handler);
  // Second launches seen (their first argument each, "" when none).
  std::vector<std::string> second_launches() const;

  // Runs `body` as the body of an async function in the window's page and waits for
  // its value (a rejected promise or thrown error: its text).
  std::expected<core::Json, std::string> eval(std::string_view label, std::string body,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `body` gives true in the window's page.
  bool wait_until(std::string_view label, const std::string& body,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the window's document has loaded.
  std::expected<void, std::string> wait_for_page(const std::string& label);
  // Creates a window on `page` (served by the asset source) and waits until its
  // document has loaded.
  std::expected<void, std::string> open(const std::string& label, const std::string& page, bool visible = true);
  // Asks to close the window as the user's close button does (the close handler may
  // keep it open).
  std::expected<void, std::string> request_close(const std::string& label);
  // Waits until the shell's loop has ended: its status, or nothing after `timeout`.
  std::optional<int> wait_for_end(std::chrono::milliseconds timeout);
  // Destroys every window.
  void close_all();

 private:
  ShellHarness() = default;
  // Called at the process's exit: the window thread stops at the loop's next turn.
  void park_window_thread();
  std::unique_ptr<platform::gtk::GtkShell> shell_;
  std::shared_ptr<core::EventSink> events_;
  std::string key_;
  mutable std::mutex mutex_;
  platform::AssetSource assets_;
  std::function<void(commands::CommandRequest)> handler_;
  std::vector<std::string> second_launches_;
  std::shared_future<int> ended_;
};

// For Options::may_receive_events: events reach a window only when `permissions` let it
// listen, as in the program.
std::function<bool(std::string_view)> allowed_listeners(std::shared_ptr<const context::AllowedCommandTable> permissions);

// A page with `body_html` inside a plain document (UTF-8, a CSP without 'unsafe-inline'
// for scripts, so only scripts from the program's origin run).
platform::AssetResponse html_page(const std::string& body_html);

}  // namespace velmora::testing
