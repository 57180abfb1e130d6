#include "support/session_bus.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace velmora::testing {
namespace {

// A session bus that lets everyone talk and own names, and lists no service folders
// (nothing is activated). The daemon wants a listen address in the file; the one on its
// command line takes its place.
constexpr const char* kMinimalConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

bool test_services_present() {
  const char* flag = std::getenv("VELMORA_TEST_SERVICES");
  return flag != nullptr && std::string(flag) == "1";
}

PrivateSessionBus::PrivateSessionBus() : PrivateSessionBus(Options{}) {}

PrivateSessionBus::PrivateSessionBus(Options options) {
  ChildOptions child;
  child.unset_env = {"DISPLAY",       "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME",
                     "XDG_DATA_HOME", "XDG_CACHE_HOME",  "XDG_STATE_HOME"};
  // A keyring started for this bus with the shared runtime folder finds the test services'
  // keyring by its control socket there and hands the start over to it: nothing then
  // serves the Secret Service on this bus, and a caller waits out its time-out.
  const auto home = dir_.path() / "home";
  const auto runtime = dir_.path() / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  child.env = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}};
  // Its socket in the bus's own folder, which goes with it: a socket in /tmp would stay
  // behind when the daemon is killed.
  std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                                   "--address=unix:dir=" + dir_.path().string()};
  if (options.minimal) {
    auto config = dir_.path() / "session.conf";
    write_file(config, kMinimalConfiguration);
    argv.push_back("--config-file=" + config.string());
  } else {
    argv.push_back("--session");
  }
  daemon_ = std::make_unique<ChildProcess>(argv, child);
  if (!daemon_->started()) return;
  if (auto line = daemon_->next_stdout_line(std::chrono::seconds(10))) address_ = *line;
}

ChildOptions PrivateSessionBus::on_this_bus(ChildOptions options) const {
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  return options;
}

}  // namespace velmora::testing
