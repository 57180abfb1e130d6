// fake_desktop_services: stand-ins for desktop services on a D-Bus bus, for tests.
//
//   fake_desktop_services [--address BUS] SERVICE [OPTION...] [SERVICE [OPTION...]]...
//
// Connects to BUS (default: DBUS_SESSION_BUS_ADDRESS), starts each named service with the
// options that follow its name, prints "READY" once every one serves, and serves until
// SIGTERM, SIGINT or the bus goes away. Services (one source file each):
//   notifications [--no-markup] [--refuse] [--log=FILE]   (notification_service.cpp)
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.h"

namespace velmora::fake_desktop {
namespace {

// A static inside the function is built on first use. Registrations run from constructors at
// namespace scope in other source files, whose order is not fixed, so a plain global might not
// exist yet.
std::map<std::string, FakeService>& registry() {
  static std::map<std::string, FakeService> services;
  return services;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

// emplace keeps the first service when a name is registered twice.
FakeServiceRegistration::FakeServiceRegistration(FakeService service) { registry().emplace(service.name, service); }

// Map nodes do not move, so the pointer stays valid when other services are registered later.
const FakeService* find_fake_service(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second;
}

// Blocks for at most five seconds. In the D-Bus protocol, flag 4 asks not to be queued behind a
// present owner, and an answer of 1 means that this connection now owns the name.
bool own_bus_name(GDBusConnection* connection, const char* name, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  if (!reply) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) {
    error = std::string("the name ") + name + " is owned by another connection";
    return false;
  }
  return true;
}

}  // namespace velmora::fake_desktop

// Exits with 2 for a bad command line, 1 when the bus or a service fails, and 0 after serving.
int main(int argc, char** argv) {
  using namespace velmora::fake_desktop;
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = env;
  std::vector<std::pair<const FakeService*, std::vector<std::string>>> wanted;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    // Tested before the general option case, so the address may stand anywhere on the line and is
    // not handed to a service.
    if (word == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (word.starts_with("--")) {
      if (wanted.empty()) {
        std::fprintf(stderr, "fake_desktop_services: option %s before any service\n", argv[i]);
        return 2;
      }
      // An option goes to the latest service named: "notifications --refuse --no-markup" makes one
      // entry with two options.
      wanted.back().second.emplace_back(word);
    } else if (const FakeService* service = find_fake_service(std::string(word))) {
      wanted.emplace_back(service, std::vector<std::string>{});
    } else {
      std::fprintf(stderr, "fake_desktop_services: unknown service '%s'\n", argv[i]);
      return 2;
    }
  }
  if (wanted.empty() || address.empty()) {
    std::fprintf(stderr, "usage: fake_desktop_services [--address BUS] SERVICE [OPTION...]...\n");
    return 2;
  }
  GError* error = nullptr;
  // The first flag makes this side the client in the authentication; the second sends the Hello
  // message that a bus expects before other calls.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "fake_desktop_services: %s\n", error->message);
    return 1;
  }
  // GLib then does not end the process when the bus goes away; the "closed" handler quits the loop
  // and main returns normally.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // Services start in the order given, and the first failure ends the program before READY is
  // printed.
  for (const auto& [service, options] : wanted) {
    std::string failure;
    if (!service->start(connection, options, failure)) {
      std::fprintf(stderr, "fake_desktop_services: %s: %s\n", service->name, failure.c_str());
      return 1;
    }
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs these callbacks from the main loop, not inside a signal handler, so they may call
  // GLib functions.
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  g_signal_connect(connection, "closed", G_CALLBACK(on_closed), loop);
  // Comes after the signal handlers are set, so a caller may send SIGTERM as soon as it reads
  // this. The flush is needed because output to a pipe is buffered and would otherwise stay unseen
  // while the loop runs.
  std::printf("READY\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(connection);
  return 0;
}
