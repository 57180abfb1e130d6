// A private D-Bus session bus for one test: `dbus-daemon --session`, started without
// DISPLAY (so nothing it starts waits on the test's screen) and stopped by its pid when
// the object goes. A test that starts the real `velmora` gives it this bus, so copies
// started by tests running side by side never meet as "the running copy". What the bus
// starts on demand (the keyring, dconf) gets a home and a runtime folder of the bus's
// own: never the user's home, nor the runtime folder that the tests share, where the test
// services' keyring would take the request in its place.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// Whether the tests run under scripts/with-test-services.sh (VELMORA_TEST_SERVICES=1), whose
// session bus holds an unlocked keyring for the Secret Service.
bool test_services_present();

class PrivateSessionBus {
 public:
  struct Options {
    // A configuration of its own with no service folders: nothing on the bus is ever
    // started on demand, so a name is served only by what the test starts itself.
    bool minimal = false;
  };

  PrivateSessionBus();
  explicit PrivateSessionBus(Options options);
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // `options` with DBUS_SESSION_BUS_ADDRESS set to this bus.
  ChildOptions on_this_bus(ChildOptions options = {}) const;

 private:
  TempDir dir_;  // its configuration, and the home and runtime folder of what it starts
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace velmora::testing
