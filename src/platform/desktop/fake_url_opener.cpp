/*
 * Adds each address to a mutex-guarded list before looking at the set failure, and hands out
 * copies, so a reader's list doesn't change under later calls.
 */
#include "platform/desktop/url_opener.h"

namespace velmora::platform {

std::expected<void, std::string> FakeUrlOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void FakeUrlOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace velmora::platform
