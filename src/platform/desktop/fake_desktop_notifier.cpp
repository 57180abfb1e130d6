/*
 * Keeps shown notifications in a list under one mutex; a set failure returns before the recording
 * step and stays in force for later calls until it is replaced or cleared.
 */
#include "platform/desktop/desktop_notifier.h"

namespace velmora::platform {

std::expected<void, std::string> FakeDesktopNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  shown_.push_back({title, body});
  return {};
}

void FakeDesktopNotifier::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<FakeDesktopNotifier::Shown> FakeDesktopNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace velmora::platform
