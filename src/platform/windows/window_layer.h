// The program's windows, as the rest of the program reaches them.
//
// The desktop shell implements `WindowLayer` on its GTK windows
// (hosts/shell/gtk/gtk_shell.h); hosts without windows (the test host) use
// `FakeWindowLayer`, which only records what it was asked. `WindowConfig`
// (window_config.h) holds the settings a window is created with.
//
// Threads: every call may come from any thread. On the window thread it acts at once;
// from another thread the work is posted to the window thread and the caller waits for
// its answer, so a caller on the blocking pool gets a real answer. The window thread
// itself never waits for work posted to it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/window_config.h"

namespace velmora::platform {

// A monitor as the window system sees it: its whole area (not the part panels leave
// free) in physical pixels, and its scale factor (physical pixels per logical pixel).
struct Monitor {
  double scale_factor = 1.0;
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  bool operator==(const Monitor&) const = default;
};

// A place on the screen in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // Starts a move of the window labelled `label`, driven by the pointer from the
  // button press that the page is handling. Fails with a short text when no window has
  // that label or no press is known; nothing changes then.
  virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;

  // Maximises the window labelled `label`, or restores it when it is maximised. Fails
  // with a short text when no window has that label.
  virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;

  // Whether a window labelled `label` exists (a hidden one counts).
  virtual bool exists(std::string_view label) = 0;
  // Each fails with "no window labelled <label>" when there is none.
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  // Runs `script` in the window's page; its result is not awaited.
  virtual std::expected<void, std::string> run_script(std::string_view label, std::string_view script) = 0;
  // Creates a window from `config` (its page under the program's origin). Fails when
  // its label is taken.
  virtual std::expected<void, std::string> create(const WindowConfig& config) = 0;

  // The calls the small floating windows need. Each fails with "no window labelled
  // <label>" when there is none, and with a short text when the loop no longer runs.
  // Keeps the window on every workspace (virtual desktop), or on its own again.
  virtual std::expected<void, std::string> set_visible_on_all_workspaces(std::string_view label, bool all) = 0;
  // The colour behind the page: of the window itself, and of its web view. Nothing:
  // the toolkit's default.
  virtual std::expected<void, std::string> set_background_color(std::string_view label,
                                                                std::optional<Rgba> colour) = 0;
  virtual std::expected<void, std::string> set_webview_background_color(std::string_view label,
                                                                        std::optional<Rgba> colour) = 0;
  // The monitor that holds most of the window; nothing when none is known.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) = 0;
  // The primary monitor; nothing when the system names none. Fails only when the loop no
  // longer runs.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  // Moves the window's outer top-left corner to `position` (physical pixels).
  virtual std::expected<void, std::string> set_position(std::string_view label, PhysicalPosition position) = 0;

  // Called on the window thread when the user asks to close a window; true keeps it
  // open. Without a handler every window closes.
  virtual void set_close_handler(std::function<bool(std::string_view label)> handler) = 0;
  // Called once on the window thread when the program is about to end (last window
  // closed, or an exit was requested).
  virtual void set_exit_handler(std::function<void()> handler) = 0;
  // Ends the window loop (the exit handler runs first).
  virtual void request_exit() = 0;
};

// Records every call as "<operation> <label>" ("start_dragging main"; "create <label>",
// "request_exit") and answers success, or the failure text set with `fail_with` (all
// calls) or `fail_operation` (one operation, by the first word of its record).
// It keeps a record per label: windows it starts with ("main" unless told otherwise)
// and those it was asked to create exist; `show`, `hide`, `set_position` and the other
// window calls fail with "no window labelled <label>" for any other label (`start_dragging`,
// `toggle_maximize`, `unminimize`, `focus` and `run_script` only record). There are no
// monitors unless a test sets them.
class FakeWindowLayer final : public WindowLayer {
 public:
  struct Window {
    bool visible = true;
    bool on_all_workspaces = false;
    std::optional<PhysicalPosition> position;
    std::optional<Rgba> background, webview_background;
    std::optional<WindowConfig> config;  // absent for the windows it starts with
  };

  explicit FakeWindowLayer(std::vector<std::string> windows = {"main"});

  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> toggle_maximize(std::string_view label) override;
  bool exists(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> run_script(std::string_view label, std::string_view script) override;
  std::expected<void, std::string> create(const WindowConfig& config) override;
  std::expected<void, std::string> set_visible_on_all_workspaces(std::string_view label, bool all) override;
  std::expected<void, std::string> set_background_color(std::string_view label,
                                                        std::optional<Rgba> colour) override;
  std::expected<void, std::string> set_webview_background_color(std::string_view label,
                                                                std::optional<Rgba> colour) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::expected<void, std::string> set_position(std::string_view label, PhysicalPosition position) override;
  void set_close_handler(std::function<bool(std::string_view label)> handler) override;
  void set_exit_handler(std::function<void()> handler) override;
  void request_exit() override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);
  // Later calls of one operation ("show", "create", "current_monitor", ...) fail with
  // `text`; nothing: that operation succeeds again.
  void fail_operation(std::string operation, std::optional<std::string> text);
  // The monitors answered from now on (the window's and the primary one).
  void set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary);
  std::vector<std::string> calls() const;
  // The record of the window labelled `label`, if it exists.
  std::optional<Window> window(std::string_view label) const;

 private:
  std::expected<void, std::string> record(std::string call);
  // Records the call, then fails as configured or when `label` has no window; else runs
  // `change` on the window's record under the lock.
  std::expected<void, std::string> on_window(std::string operation, std::string_view label,
                                             const std::function<void(Window&)>& change);
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::map<std::string, std::string, std::less<>> operation_failures_;
  std::vector<std::string> calls_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<Monitor> current_monitor_, primary_monitor_;
};

}  // namespace velmora::platform
