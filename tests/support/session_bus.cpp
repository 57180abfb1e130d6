#include "support/session_bus.h"

#include <chrono>

namespace velmora::testing {

PrivateSessionBus::PrivateSessionBus() {
  ChildOptions options;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, options);
  if (!daemon_->started()) return;
  if (auto line = daemon_->next_stdout_line(std::chrono::seconds(10))) address_ = *line;
}

ChildOptions PrivateSessionBus::on_this_bus(ChildOptions options) const {
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  return options;
}

}  // namespace velmora::testing
