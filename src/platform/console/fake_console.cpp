/*
 * Models a console window as two flags under one mutex; the visible flag can be true only once the
 * window exists, so showing before a successful allocation changes nothing.
 */
#include "platform/console/console.h"

namespace velmora::platform {

bool FakeConsole::has_window() {
  std::lock_guard lock(mutex_);
  return exists_;
}

void FakeConsole::show() {
  std::lock_guard lock(mutex_);
  if (exists_) visible_ = true;
}

void FakeConsole::hide() {
  std::lock_guard lock(mutex_);
  if (exists_) visible_ = false;
}

bool FakeConsole::allocate() {
  std::lock_guard lock(mutex_);
  if (exists_ || !can_allocate_) return false;
  exists_ = true;
  visible_ = true;
  return true;
}

bool FakeConsole::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

}  // namespace velmora::platform
