/*
 * Plays a window system in memory, logging calls as text and keeping window state in a map by
 * label. Operations that can fail go through `record`, which logs first and then answers success
 * or a configured failure. Those that need an existing window use `on_window`, which touches the
 * stored state only after `record` has succeeded. One non-recursive mutex guards all of this, so
 * `record` must be called without holding it.
 */
#include <algorithm>

#include "platform/windows/window_layer.h"

namespace velmora::platform {

FakeWindowLayer::FakeWindowLayer(std::vector<std::string> windows) {
  // A label given twice yields one window. Each starts with the defaults of `Window`: visible,
  // with no position and no config.
  for (auto& label : windows) windows_.try_emplace(std::move(label));
}

std::expected<void, std::string> FakeWindowLayer::start_dragging(std::string_view label) {
  return record("start_dragging " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::toggle_maximize(std::string_view label) {
  return record("toggle_maximize " + std::string(label));
}

bool FakeWindowLayer::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeWindowLayer::show(std::string_view label) {
  return on_window("show", label, [](Window& w) { w.visible = true; });
}

std::expected<void, std::string> FakeWindowLayer::hide(std::string_view label) {
  return on_window("hide", label, [](Window& w) { w.visible = false; });
}

std::expected<void, std::string> FakeWindowLayer::unminimize(std::string_view label) {
  return record("unminimize " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::focus(std::string_view label) {
  return record("focus " + std::string(label));
}

// Only the label is logged; the script text is dropped, so tests can see that a script was sent
// but not which one.
std::expected<void, std::string> FakeWindowLayer::run_script(std::string_view label, std::string_view) {
  return record("run_script " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::create(const WindowConfig& config) {
  // Must come before the lock below, since `record` takes the same mutex. A configured failure
  // returns here and no window is added.
  auto result = record("create " + config.label);
  if (!result) return result;
  std::lock_guard lock(mutex_);
  Window window;
  window.visible = config.visible;
  window.on_all_workspaces = config.visible_on_all_workspaces;
  // The one configured colour fills both backgrounds; the two setters can change them separately
  // later.
  window.background = config.background_color;
  window.webview_background = config.background_color;
  window.config = config;
  // `try_emplace` leaves an existing window as it was, so a duplicate label fails without altering
  // the first window, though the attempt stays in the log.
  if (!windows_.try_emplace(config.label, std::move(window)).second) {
    return std::unexpected("a window labelled " + config.label + " already exists");
  }
  return {};
}

std::expected<void, std::string> FakeWindowLayer::set_visible_on_all_workspaces(std::string_view label, bool all) {
  return on_window("set_visible_on_all_workspaces", label, [all](Window& w) { w.on_all_workspaces = all; });
}

std::expected<void, std::string> FakeWindowLayer::set_background_color(std::string_view label,
                                                                       std::optional<Rgba> colour) {
  return on_window("set_background_color", label, [colour](Window& w) { w.background = colour; });
}

std::expected<void, std::string> FakeWindowLayer::set_webview_background_color(std::string_view label,
                                                                               std::optional<Rgba> colour) {
  return on_window("set_webview_background_color", label, [colour](Window& w) { w.webview_background = colour; });
}

std::expected<std::optional<Monitor>, std::string> FakeWindowLayer::current_monitor(std::string_view label) {
  // Stays empty when no monitor was set, which is still a success; an error means a configured
  // failure or an unknown label.
  std::optional<Monitor> monitor;
  auto result = on_window("current_monitor", label, [&](Window&) { monitor = current_monitor_; });
  if (!result) return std::unexpected(result.error());
  return monitor;
}

std::expected<std::optional<Monitor>, std::string> FakeWindowLayer::primary_monitor() {
  if (auto result = record("primary_monitor"); !result) return std::unexpected(result.error());
  std::lock_guard lock(mutex_);
  return primary_monitor_;
}

std::expected<void, std::string> FakeWindowLayer::set_position(std::string_view label, PhysicalPosition position) {
  return on_window("set_position", label, [position](Window& w) { w.position = position; });
}

// The handler is dropped and the call is not logged; nothing in this class ever calls it.
void FakeWindowLayer::set_close_handler(std::function<bool(std::string_view)>) {}

void FakeWindowLayer::set_exit_handler(std::function<void()>) {}

// Only logs the request. The result is discarded because this call has no way to report a failure.
void FakeWindowLayer::request_exit() { (void)record("request_exit"); }

void FakeWindowLayer::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void FakeWindowLayer::fail_operation(std::string operation, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    operation_failures_[std::move(operation)] = std::move(*text);
  } else {
    // Erasing an operation that has no failure set does nothing, so a reset is fine at any time.
    operation_failures_.erase(operation);
  }
}

void FakeWindowLayer::set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary) {
  std::lock_guard lock(mutex_);
  current_monitor_ = current;
  primary_monitor_ = primary;
}

std::vector<std::string> FakeWindowLayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<FakeWindowLayer::Window> FakeWindowLayer::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> FakeWindowLayer::record(std::string call) {
  std::lock_guard lock(mutex_);
  // "show main" gives "show"; "request_exit" has no space, so `find` returns `npos` and the whole
  // text is the operation. This must be read before `call` is moved into the log.
  auto operation = call.substr(0, call.find(' '));
  calls_.push_back(std::move(call));
  // The general failure wins over one set for a single operation.
  if (failure_) return std::unexpected(*failure_);
  if (auto it = operation_failures_.find(operation); it != operation_failures_.end()) {
    return std::unexpected(it->second);
  }
  return {};
}

std::expected<void, std::string> FakeWindowLayer::on_window(std::string operation, std::string_view label,
                                                            const std::function<void(Window&)>& change) {
  // A configured failure is reported before the label is looked up, so it also hides a missing
  // window.
  if (auto result = record(operation + " " + std::string(label)); !result) return result;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window labelled " + std::string(label));
  // Runs with the mutex held, so `change` must not call back into this layer.
  change(it->second);
  return {};
}

}  // namespace velmora::platform
