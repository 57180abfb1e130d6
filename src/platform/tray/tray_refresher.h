// The tray menu's refresh, as the rest of the program asks for it.
//
// The tray menu shows whether a recording runs, whether it is paused and whether one can
// be started; whoever changes one of these asks for a refresh. Callers see only
// `update_tray_menu(app)`, which finds the program's `TrayRefresherHolder` (managed
// state, registered once before the program serves) and asks its current
// `TrayRefresher`.
//
// Contract of every `TrayRefresher`:
// - `request_refresh` returns at once, never fails and never throws: it only posts the
//   rebuild to where the menu lives. The rebuild reads the recording state on its own,
//   so a caller may still hold `RECORDING_MANAGER` (or any other lock) when it asks.
// - Safe from any thread, also from several at once.
//
// Until the desktop shell installs the real menu, both programs hold a
// `logging_tray_refresher()`, which only writes a debug record. Tests count requests
// with `CountingTrayRefresher`.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/app_handle.h"

namespace velmora::platform {

class TrayRefresher {
 public:
  virtual ~TrayRefresher() = default;
  // Posts a rebuild of the tray menu from the current recording state (see above).
  virtual void request_refresh() = 0;
};

// Writes "Tray menu refresh requested" at debug level and nothing else.
std::shared_ptr<TrayRefresher> logging_tray_refresher();

// Counts the requests; for tests.
class CountingTrayRefresher final : public TrayRefresher {
 public:
  void request_refresh() override { requests_.fetch_add(1); }
  std::size_t requests() const { return requests_.load(); }

 private:
  std::atomic<std::size_t> requests_{0};
};

// Managed state: the tray refresher in use. Registered once per program (later issues
// `install` their own refresher into it and never register a second holder). Safe for
// concurrent use; the refresher is called outside the holder's lock.
class TrayRefresherHolder {
 public:
  // Starts with `logging_tray_refresher()`.
  TrayRefresherHolder();
  explicit TrayRefresherHolder(std::shared_ptr<TrayRefresher> refresher);

  // Replaces the refresher in use (null: the logging one again).
  void install(std::shared_ptr<TrayRefresher> refresher);
  // The refresher in use (never null).
  std::shared_ptr<TrayRefresher> current() const;
  // Asks the refresher in use for a refresh.
  void request_refresh() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TrayRefresher> refresher_;
};

// Asks the program's tray for a refresh; returns at once. Without a registered
// `TrayRefresherHolder` (a test that did not set one up) nothing happens.
void update_tray_menu(core::AppHandle& app);

}  // namespace velmora::platform
