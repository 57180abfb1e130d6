// What only the Secret Service form of the credential store does: every call ends at its
// time-out when the service takes calls and never answers. The contract that it shares
// with the fake is in credential_store_contract_test.cpp.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <thread>

#include "core/random.h"
#include "platform/credentials/credential_store.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"

namespace velmora::platform {
namespace {

// A name on the session bus whose owner takes every call made to it and answers none, as
// a wedged Secret Service does: a connection of its own drops each incoming call.
class SilentBusName {
 public:
  SilentBusName() : name_("com.velmora.test.Silent" + hex_id()) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
  ~SilentBusName() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  SilentBusName(const SilentBusName&) = delete;
  SilentBusName& operator=(const SilentBusName&) = delete;

  const std::string& name() const { return name_; }
  bool owned() const { return owned_; }

 private:
  static std::string hex_id() {
    std::string id;
    for (char c : core::uuid_v4()) {
      if (c != '-') id.push_back(c);
    }
    return id;
  }

  std::string name_;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

// Every call of the store ends at its time-out, with that said, when the Secret Service
// takes the calls and answers none: the first connection, a second one, and several
// side by side while the earlier requests are still unanswered on the bus.
TEST(LibsecretStoreTest, ASecretServiceThatNeverAnswersEndsEachCallAtTheTimeOut) {
  if (!velmora::testing::test_services_present()) GTEST_SKIP() << "needs the session bus of scripts/with-test-services.sh";
  SilentBusName silent;
  ASSERT_TRUE(silent.owned()) << "could not own " << silent.name();
  velmora::testing::ScopedEnv service_name("SECRET_SERVICE_BUS_NAME", silent.name());
  secret_service_disconnect();  // a connection made earlier in this process goes to the real service
  auto store = make_libsecret_credential_store({.timeout = std::chrono::milliseconds(300)});
  const std::string timed_out = "the Secret Service did not answer within 300 ms (connect)";

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto entry = store->entry("com.velmora.app.test", "master-key");
    ASSERT_FALSE(entry) << "attempt " << attempt << " connected to a service that never answers";
    EXPECT_EQ(entry.error(), timed_out) << "attempt " << attempt;
  }
  std::vector<std::string> errors(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    callers.emplace_back([&, i] {
      auto entry = store->entry("com.velmora.app.test", "master-key");
      errors[i] = entry ? "connected" : entry.error();
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& error : errors) EXPECT_EQ(error, timed_out);
}

}  // namespace
}  // namespace velmora::platform
