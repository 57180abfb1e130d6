// The program's window layer as managed state, for subsystems that open, show or place
// windows of their own (the small floating windows of background recording).
//
// Registered once per program before it serves; the host `install`s its layer (the GTK
// shell in `velmora`, a recording fake in `velmora-testhost`). Until then, and where no
// holder is registered, `window_layer_of` answers null and callers treat every window
// as absent. Safe for concurrent use.
#pragma once

#include <memory>
#include <mutex>

#include "core/app_handle.h"
#include "platform/windows/window_layer.h"

namespace velmora::platform {

class WindowLayerHolder {
 public:
  void install(std::shared_ptr<WindowLayer> layer) {
    std::lock_guard lock(mutex_);
    layer_ = std::move(layer);
  }
  std::shared_ptr<WindowLayer> current() const {
    std::lock_guard lock(mutex_);
    return layer_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<WindowLayer> layer_;
};

// The installed window layer of `app`, or null.
inline std::shared_ptr<WindowLayer> window_layer_of(const core::AppHandle& app) {
  auto holder = app.state.get<WindowLayerHolder>();
  return holder ? holder->current() : nullptr;
}

}  // namespace velmora::platform
