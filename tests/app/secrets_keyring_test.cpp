// The test host reporting secure storage through the bridge, against a real gnome-keyring
// on a private session bus, and the keyring that a test's own session bus starts. The
// Secret Service store itself is tested in tests/platform/.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/random.h"
#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora {
namespace {

// A session bus of its own with gnome-keyring unlocked in a fresh home. The keyring
// daemon leaves when its bus goes away.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    bus_ = std::make_unique<velmora::testing::ChildProcess>(
        // Its socket in the keyring's home, which goes with it (one in /tmp would stay).
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                 "--address=unix:dir=" + home_.path().string()},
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

TEST(SecureStorageBridgeTest, TestHostReportsTheRealKeyringState) {
  if (!velmora::testing::test_services_present()) GTEST_SKIP() << "needs dbus-daemon and gnome-keyring";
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
  if (!velmora::testing::test_services_present()) GTEST_SKIP() << "needs the keyring of scripts/with-test-services.sh beside it";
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
