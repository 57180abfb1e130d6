/*
 * Routes refresh requests to whichever refresher is installed, with a shared logging one standing
 * in for null so that the holder always has a target.
 */
#include "platform/tray/tray_refresher.h"

#include "core/log.h"

namespace velmora::platform {
namespace {

class LoggingTrayRefresher final : public TrayRefresher {
 public:
  void request_refresh() override { VL_DEBUG("app_lib::tray", "Tray menu refresh requested"); }
};

}  // namespace

std::shared_ptr<TrayRefresher> logging_tray_refresher() {
  static const auto refresher = std::make_shared<LoggingTrayRefresher>();
  return refresher;
}

TrayRefresherHolder::TrayRefresherHolder() : refresher_(logging_tray_refresher()) {}

TrayRefresherHolder::TrayRefresherHolder(std::shared_ptr<TrayRefresher> refresher)
    : refresher_(refresher ? std::move(refresher) : logging_tray_refresher()) {}

void TrayRefresherHolder::install(std::shared_ptr<TrayRefresher> refresher) {
  if (!refresher) refresher = logging_tray_refresher();
  std::lock_guard lock(mutex_);
  // After the swap the parameter owns the old refresher, which is released only once the lock is
  // gone, so its destructor cannot run under the mutex.
  refresher_.swap(refresher);
}

std::shared_ptr<TrayRefresher> TrayRefresherHolder::current() const {
  std::lock_guard lock(mutex_);
  return refresher_;
}

// `current()` returns an owning copy, keeping the refresher alive through the call even if
// `install` replaces it meanwhile.
void TrayRefresherHolder::request_refresh() const { current()->request_refresh(); }

void update_tray_menu(core::AppHandle& app) {
  if (auto holder = app.state.get<TrayRefresherHolder>()) holder->request_refresh();
}

}  // namespace velmora::platform
