#include "platform/shell/window_layer.h"

namespace velmora::platform {

std::expected<void, std::string> FakeWindowLayer::start_dragging(std::string_view label) {
  return record("start_dragging " + std::string(label));
}

std::expected<void, std::string> FakeWindowLayer::toggle_maximize(std::string_view label) {
  return record("toggle_maximize " + std::string(label));
}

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
