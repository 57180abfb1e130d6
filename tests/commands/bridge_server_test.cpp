// The bridge server's own life: starting and stopping, also in quick succession, and
// taking connections that come faster than it accepts them.
#include "hosts/bridge/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace velmora::platform::bridge {
namespace {

using namespace std::chrono_literals;

// A stop that comes right after the start (a termination signal at once) must not wait
// for a connection that never comes.
TEST(BridgeServer, StopRightAfterStartEndsPromptly) {
  for (int i = 0; i < 50; ++i) {
    auto server = std::make_shared<BridgeServer>(BridgeServer::Options{.token = "t", .port = 0, .pages = {}},
                                                 std::make_shared<BridgeEventHub>());
    ASSERT_TRUE(server->bind());
    server->start([](commands::CommandRequest) {});
    auto stopped = std::async(std::launch::async, [server] { server->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
      // The stop hangs for good: nothing can end this process in an orderly way.
      std::fprintf(stderr, "BridgeServer::stop did not return (round %d)\n", i);
      std::_Exit(1);
    }
  }
}

// A connected socket to 127.0.0.1:`port`, closed when it goes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) error_ = errno;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // 0 once connected, else the connect's errno.
  int error() const { return error_; }
  bool send_all(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything until the server closes the connection.
  std::string read_to_end() {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  int error_ = 0;
};

// A page opens many connections at once (its calls, its event stream, its files), faster
// than the accept loop takes them on a loaded machine. The system holds the connections
// that wait for the loop in the listening socket's queue; one that finds the queue full
// has its handshake dropped, comes late or is reset, and its call gets no answer. Here
// the loop is not running yet, so every connection waits in the queue: each one is
// established at once and its call answered once the server runs.
TEST(BridgeServer, ConnectionsWaitingForTheAcceptLoopAreAllAnswered) {
  constexpr int kConnections = 64;
  BridgeServer server(BridgeServer::Options{.token = "t", .port = 0, .pages = {}}, std::make_shared<BridgeEventHub>());
  auto port = server.bind();
  ASSERT_TRUE(port) << port.error();
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawConnection>(*port));
    // With too small a queue this connect waits for the loop, which is not running, until
    // the system gives up on it (after about two minutes).
    ASSERT_EQ(connections.back()->error(), 0) << "connection " << i << ": " << std::strerror(connections.back()->error());
    std::string body = R"({"window":"main","cmd":"call-)" + std::to_string(i) + R"(","args":{}})";
    ASSERT_TRUE(connections.back()->send_all("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n"
                                             "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  server.start([](commands::CommandRequest request) { request.reply.resolve(request.name); });
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE(i);
    std::string reply = connections[static_cast<std::size_t>(i)]->read_to_end();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\n{\"ok\":\"call-" + std::to_string(i) + "\"}"), std::string::npos) << reply;
  }
  server.stop();
}

}  // namespace
}  // namespace velmora::platform::bridge
