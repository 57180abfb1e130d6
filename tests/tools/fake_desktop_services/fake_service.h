// The services that `fake_desktop_services` can stand in for. Each lives in a source file
// of its own and registers itself with a `FakeServiceRegistration` at namespace scope.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace velmora::fake_desktop {

struct FakeService {
  const char* name;  // the word that asks for it on the command line
  // Exports the service's objects on `connection` and owns its names, with the options
  // given after its word. False, with `error` set, when that fails. Method calls arrive
  // on the main loop of the main thread.
  bool (*start)(GDBusConnection* connection, const std::vector<std::string>& options, std::string& error);
};

struct FakeServiceRegistration {
  explicit FakeServiceRegistration(FakeService service);
};

// The registered service called `name`, or null.
const FakeService* find_fake_service(const std::string& name);

// Asks the bus for `name` (never queued). False, with `error` set, when another owner has it.
bool own_bus_name(GDBusConnection* connection, const char* name, std::string& error);

}  // namespace velmora::fake_desktop
