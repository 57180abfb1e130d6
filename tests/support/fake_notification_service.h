// The fake desktop notification service (tests/tools/fake_desktop_services) on a test's
// private bus, with the notifications it accepted read back from its log.
//
//   testing::PrivateSessionBus bus({.minimal = true});
//   testing::FakeNotificationService service(bus.address());
//   ... show something ...
//   auto shown = service.wait_for(1);   // the first accepted Notify call, as JSON
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::testing {

class FakeNotificationService {
 public:
  struct Options {
    bool markup = true;   // lists "body-markup" among its capabilities
    bool refuse = false;  // answers every Notify with an error
  };

  // Starts the service on the bus at `bus_address` and waits until it owns its name.
  explicit FakeNotificationService(const std::string& bus_address);
  FakeNotificationService(const std::string& bus_address, Options options);

  // True once the service owns org.freedesktop.Notifications.
  bool ready() const { return ready_; }
  // Its standard error (why it did not start).
  std::string problems() const;

  // Every accepted notification so far: {"app_name", "replaces_id", "app_icon",
  // "summary", "body", "actions", "hints", "expire_timeout"}.
  std::vector<core::Json> notifications() const;
  // Waits until at least `count` notifications were accepted; returns the `count`-th
  // (null JSON on time-out).
  core::Json wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace velmora::testing
