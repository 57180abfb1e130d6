/*
 * Shows desktop notifications by calling the freedesktop notification service over a D-Bus
 * connection of its own. The connection is made on the first call, kept for later ones and
 * replaced once it is found closed. Under the mutex a call obtains the connection and learns
 * whether the service reads markup in bodies; it then escapes the body if needed and sends Notify
 * without the lock. A failed markup query is not reported: the body is then sent unchanged.
 */
#include <gio/gio.h>

#include <algorithm>
#include <string_view>

#include "platform/desktop/desktop_notifier.h"

namespace velmora::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Velmora";
constexpr int kCallTimeoutMs = 5000;

// One GError taken over: its message, the error freed.
std::string take_error(GError* error) {
  // Copied into a string before the error is freed; a null error yields the fixed text.
  std::string text = error && error->message ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// Owns one reference, so both the failing and the normal return of `show` give it back.
struct ConnectionRef {
  GDBusConnection* connection = nullptr;
  explicit ConnectionRef(GDBusConnection* c = nullptr) : connection(c) {}
  ConnectionRef(const ConnectionRef&) = delete;
  ConnectionRef& operator=(const ConnectionRef&) = delete;
  ~ConnectionRef() {
    if (connection) g_object_unref(connection);
  }
};

class DbusDesktopNotifier final : public DesktopNotifier {
 public:
  explicit DbusDesktopNotifier(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}
  ~DbusDesktopNotifier() override {
    if (connection_) {
      // The connection was made for this object alone, so closing it does not cut off other users
      // of the bus in the process.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    // The lock covers finding or making the connection; the call itself runs outside it
    // (a connection is safe from several threads).
    GDBusConnection* connection = nullptr;
    bool markup = false;
    {
      std::lock_guard lock(mutex_);
      if (auto ready = connect_locked(); !ready) return std::unexpected(ready.error());
      // An extra reference, because another thread may find the connection closed and drop
      // `connection_` while this call is still using it.
      connection = G_DBUS_CONNECTION(g_object_ref(connection_));
      if (!markup_known_) {
        // Asked under the lock, so other callers wait for the answer, up to 5000 ms. Without an
        // answer `markup_known_` stays false and the next notification asks again.
        if (auto capabilities = ask_markup(connection)) {
          markup_ = *capabilities;
          markup_known_ = true;
        }
      }
      markup = markup_known_ && markup_;
    }
    ConnectionRef held(connection);
    // A service without markup support would show the escapes literally, so the body is changed
    // only when support is confirmed.
    std::string text = markup ? escape_body_markup(body) : body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Both builders are left empty (no actions, no hints) and are consumed here. The 0 means that
    // no earlier notification is replaced, and -1 leaves the display time to the service.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", title.c_str(), text.c_str(), &actions,
                                         &hints, -1);
    GError* error = nullptr;
    // The call takes over the floating `parameters`, so they need no unref on either path.
    GVariant* reply = g_dbus_connection_call_sync(connection, kService, kObject, kInterface, "Notify", parameters,
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (!reply) return std::unexpected(take_error(error));
    g_variant_unref(reply);
    return {};
  }

 private:
  // Makes sure `connection_` is open: a closed one (the bus went away) is dropped and a
  // new one made, which asks for the capabilities again.
  std::expected<void, std::string> connect_locked() {
    if (connection_ && !g_dbus_connection_is_closed(connection_)) return {};
    if (connection_) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    markup_known_ = false;
    GError* error = nullptr;
    std::string address;
    if (bus_address_) {
      address = *bus_address_;
    } else {
      gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!session) return std::unexpected(take_error(error));
      address = session;
      g_free(session);
    }
    // The second flag makes GIO send the Hello message that a bus expects before any other;
    // without it the bus would not accept the Notify call.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* made = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!made) return std::unexpected(take_error(error));
    // Losing the bus must never end the program.
    g_dbus_connection_set_exit_on_close(made, FALSE);
    connection_ = made;
    return {};
  }

  // Whether the service lists "body-markup"; nothing when it cannot be asked.
  static std::optional<bool> ask_markup(GDBusConnection* connection) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kService, kObject, kInterface, "GetCapabilities", nullptr,
                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return std::nullopt;
    }
    bool markup = false;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" borrows each string from the reply, which is why the reply is released only after the
    // loop.
    while (g_variant_iter_next(iter, "&s", &capability)) {
      if (std::string_view(capability) == "body-markup") markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return markup;
  }

  const std::optional<std::string> bus_address_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  bool markup_known_ = false;
  bool markup_ = false;
};

}  // namespace

// A single pass over the input, so the ampersand of an escape just written is never escaped again.
// The reserve covers the unescaped length, and the string grows when escapes are added.
std::string escape_body_markup(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Does not connect yet: an unreachable bus shows up as the error of a `show` call. Without an
// address the session bus is looked up at that time.
std::shared_ptr<DesktopNotifier> dbus_desktop_notifier(std::optional<std::string> bus_address) {
  return std::make_shared<DbusDesktopNotifier>(std::move(bus_address));
}

}  // namespace velmora::platform
