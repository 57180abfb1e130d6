// The Secret Service store against a real gnome-keyring on a private session bus, and
// the test host reporting secure storage through the bridge.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <thread>

#include "core/random.h"
#include "platform/credentials/credential_store.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

extern char** environ;

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool services_present() {
  const char* flag = std::getenv("VELMORA_TEST_SERVICES");
  return flag != nullptr && std::string(flag) == "1";
}

// A session bus of its own with gnome-keyring unlocked in a fresh home. The keyring
// daemon leaves when its bus goes away.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    bus_ = std::make_unique<velmora::testing::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        // Without DISPLAY a password prompt that something activates fails at once.
        velmora::testing::ChildOptions{.env = {}, .unset_env = {"DISPLAY"}});
    if (!bus_->started() || !bus_->wait_for_stdout("\n", std::chrono::seconds(20))) return;
    address_ = bus_->out().substr(0, bus_->out().find('\n'));
    start_keyring();
  }
  const std::string& address() const { return address_; }
  bool ready() const { return ready_; }

 private:
  void start_keyring() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text = {"HOME=" + home_.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + address_,
                                         "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    if (rc == 0) {
      std::string password = "test-keyring";
      (void)!::write(pipe_fds[1], password.data(), password.size());
    }
    ::close(pipe_fds[1]);
    if (rc != 0) return;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ready_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  velmora::testing::TempDir home_;
  std::unique_ptr<velmora::testing::ChildProcess> bus_;
  std::string address_;
  bool ready_ = false;
};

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
  if (!services_present()) GTEST_SKIP() << "needs the session bus of scripts/with-test-services.sh";
  SilentBusName silent;
  ASSERT_TRUE(silent.owned()) << "could not own " << silent.name();
  velmora::testing::ScopedEnv service_name("SECRET_SERVICE_BUS_NAME", silent.name());
  secret_service_disconnect();  // a connection made earlier in this process goes to the real service
  auto store = platform::make_libsecret_credential_store({.timeout = std::chrono::milliseconds(300)});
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

// The store of this process uses the session bus of the test services; entries get a
// service name of their own so that other tests' programs never see them.
TEST(LibsecretStoreTest, StoresBinaryKeysAndTellsNoEntryApart) {
  if (!services_present()) GTEST_SKIP() << "needs the session bus of scripts/with-test-services.sh";
  auto store = platform::make_libsecret_credential_store({.timeout = std::chrono::seconds(20)});
  std::string service = "com.velmora.app.test-" + core::uuid_v4();
  auto entry = store->entry(service, "master-key");
  ASSERT_TRUE(entry) << entry.error();
  auto none = (*entry)->get_secret();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  Bytes key(32);
  core::fill_random(key);
  key[0] = 0;  // raw bytes, a leading NUL included
  key[17] = 0;
  ASSERT_TRUE((*entry)->set_secret(key));
  auto fresh = store->entry(service, "master-key");
  ASSERT_TRUE(fresh);
  auto read = (*fresh)->get_secret();
  ASSERT_TRUE(read && *read) << (read ? "no entry" : read.error());
  EXPECT_EQ(Bytes((*read)->view().begin(), (*read)->view().end()), key);

  // A second write replaces the secret; other accounts stay apart.
  Bytes other(32, 0x5A);
  ASSERT_TRUE((*fresh)->set_secret(other));
  auto replaced = (*entry)->get_secret();
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ(Bytes((*replaced)->view().begin(), (*replaced)->view().end()), other);
  auto previous = store->entry(service, "master-key.previous");
  ASSERT_TRUE(previous);
  EXPECT_FALSE(*(*previous)->get_secret());
}

TEST(SecureStorageBridgeTest, TestHostReportsTheRealKeyringState) {
  if (!services_present()) GTEST_SKIP() << "needs dbus-daemon and gnome-keyring";
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "private keyring did not start";
  {
    velmora::testing::TestHost::Options options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
    velmora::testing::TestHost host(options);
    EXPECT_EQ(core::dump_json(host.invoke("main", "get_secure_storage_status")),
              R"({"ok":{"available":true,"error":null}})");
  }
  {
    // The keyring holding the key gets locked: the next start must not take that for
    // an empty store (and write a new key over the old one).
    auto lock = velmora::testing::run_process({"dbus-send", "--session", "--dest=org.freedesktop.secrets", "--print-reply",
                                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                      "array:objpath:/org/freedesktop/secrets/collection/login"},
                                     {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
    ASSERT_EQ(lock.exit_status, 0) << lock.err;
    velmora::testing::TestHost::Options options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
    velmora::testing::TestHost host(options);
    auto answer = host.invoke("main", "get_secure_storage_status");
    EXPECT_EQ(answer["ok"]["available"], false);
    EXPECT_TRUE(host.wait_for_output("Secure credential storage initialization failed: KeyUnavailable(\"the keyring "
                                     "that holds this entry is locked\")"))
        << host.output();
  }
  {
    // No Secret Service reachable: unavailable, with the one message.
    velmora::testing::TestHost::Options options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velmora-test-bus";
    velmora::testing::TestHost host(options);
    auto answer = host.invoke("main", "get_secure_storage_status");
    EXPECT_EQ(answer["ok"]["available"], false);
    EXPECT_EQ(answer["ok"]["error"],
              "Secure credential storage is unavailable. Existing credentials were left unchanged; unlock or repair "
              "the operating-system credential store, then restart Velmora.");
    EXPECT_TRUE(host.wait_for_output("Secure credential storage initialization failed: KeyUnavailable("));
  }
}

// A test's own session bus starts a keyring of its own when asked for the Secret
// Service: the keyring of the test services, found through the runtime folder that the
// tests share, must not take the start over (the caller would wait out its time-out with
// nothing on its bus to answer, as the real program did on every test's bus).
TEST(PrivateSessionBusKeyring, TheSecretServiceIsStartedForThatBus) {
  if (!services_present()) GTEST_SKIP() << "needs the keyring of scripts/with-test-services.sh beside it";
  velmora::testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  const std::string account = "private-bus-" + core::uuid_v4();
  auto store = velmora::testing::run_process(
      {"sh", "-c", "printf secret | secret-tool store --label=probe service com.velmora.app.test account " + account},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(store.err.find("StartServiceByName"), std::string::npos) << store.err;
  // Nothing reached the shared keyring.
  auto shared = velmora::testing::run_process({"secret-tool", "lookup", "service", "com.velmora.app.test", "account", account});
  EXPECT_EQ(shared.out, "");
}

}  // namespace
}  // namespace velmora
