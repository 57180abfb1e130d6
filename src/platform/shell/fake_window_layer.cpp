/*
 * Stands in for real windows by turning requests into lines of text in a log, then answering
 * success or the failure text currently set. The log, that text and the list of known labels share
 * one mutex. The logging helper takes it itself, so a method must not hold it when calling the
 * helper.
 */
#include <algorithm>

#include "platform/shell/window_layer.h"

namespace velmora::platform {

std::expected<void, std::string> FakeWindowLayer::start_dragging(std::string_view label) {
  return record("start_dragging " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::toggle_maximize(std::string_view label) {
  return record("toggle_maximize " + std::string(label));
}

bool FakeWindowLayer::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return std::find(created_.begin(), created_.end(), label) != created_.end();
}

std::expected<void, std::string> FakeWindowLayer::show(std::string_view label) {
  return record("show " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::hide(std::string_view label) {
  return record("hide " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::unminimize(std::string_view label) {
  return record("unminimize " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::focus(std::string_view label) {
  return record("focus " + std::string(label));
}

// The script text is dropped: running "x()" in "main" logs just "run_script main".
std::expected<void, std::string> FakeWindowLayer::run_script(std::string_view label, std::string_view) {
  return record("run_script " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::create(const context::WindowConfig& config) {
  auto result = record("create " + config.label);
  if (result) {
    // Locked only now because record() takes and releases this same non-recursive mutex; holding
    // it across that call would deadlock. A failed create leaves the label list unchanged.
    std::lock_guard lock(mutex_);
    created_.push_back(config.label);
  }
  return result;
}

void FakeWindowLayer::set_close_handler(std::function<bool(std::string_view)>) {}

// The handler is dropped, so request_exit() logs its line without calling it.
void FakeWindowLayer::set_exit_handler(std::function<void()>) {}

void FakeWindowLayer::request_exit() { (void)record("request_exit"); }

void FakeWindowLayer::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::string> FakeWindowLayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<void, std::string> FakeWindowLayer::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (failure_) return std::unexpected(*failure_);
  return {};
}

}  // namespace velmora::platform
