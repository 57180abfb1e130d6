// The program's windows, as the rest of the program reaches them.
//
// The desktop shell implements `WindowLayer` on its GTK windows (gtk/gtk_shell.h);
// hosts without windows (the test host) use `FakeWindowLayer`, which only records what
// it was asked.
//
// Threads: every call may come from any thread. On the window thread it acts at once;
// from another thread the work is posted to the window thread and the caller waits for
// its answer, so a caller on the blocking pool gets a real answer. The window thread
// itself never waits for work posted to it.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/window_config.h"

namespace velmora::platform {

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
  virtual std::expected<void, std::string> create(const context::WindowConfig& config) = 0;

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
// "request_exit") and answers success, or the failure text set with `fail_with`.
// `exists` answers for the windows it starts with ("main" unless told otherwise) and
// those it was asked to create.
class FakeWindowLayer final : public WindowLayer {
 public:
  explicit FakeWindowLayer(std::vector<std::string> windows = {"main"}) : created_(std::move(windows)) {}

  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> toggle_maximize(std::string_view label) override;
  bool exists(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> run_script(std::string_view label, std::string_view script) override;
  std::expected<void, std::string> create(const context::WindowConfig& config) override;
  void set_close_handler(std::function<bool(std::string_view label)> handler) override;
  void set_exit_handler(std::function<void()> handler) override;
  void request_exit() override;

  // Later calls fail with `text` (nothing: they succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);
  std::vector<std::string> calls() const;

 private:
  std::expected<void, std::string> record(std::string call);
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> calls_;
  std::vector<std::string> created_;
};

}  // namespace velmora::platform
